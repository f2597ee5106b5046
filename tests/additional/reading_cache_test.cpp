/*
 * Checks when a stored provider reading may be handed out again and how the cache keeps its
 * entries. The rule is a function of the entry, the current credential's fingerprint, an optional
 * forced-refresh time and two clock values, so the tests pass fixed times and never wait. The
 * cache test then goes through insert, lookup, replacement and removal with a clock that returns
 * the same constants.
 */
#include <limits>

#include <gtest/gtest.h>

#include "additional/reading_cache.hpp"

namespace tallyvane::additional {
namespace {

using namespace std::chrono_literals;

// Two time scales run side by side. Age and window resets are judged in wall-clock milliseconds,
// expiry and forced refreshes in steady time, and the two must not be mixed.
constexpr std::int64_t k_now = 1'700'000'000'000;
const util::SteadyTime k_steady_now = util::SteadyTime{} + 10h;
const util::SteadyTime k_started = k_steady_now - 20s;

// This entry passes every rule, so a case that changes one thing shows the effect of that rule
// alone. It is 1 s old, expires in 1 s, and has one window that resets in a minute and one without
// a reset time.
CachedReading fresh_entry() {
  AdditionalSnapshot reading;
  reading.id = "zai";
  reading.fetched_at = k_now - 1000;
  reading.metrics = {{"Weekly", 40, k_now + 60'000, 10080}, {"Monthly", 10, std::nullopt, std::nullopt}};
  return CachedReading{reading, k_steady_now + 1s, k_started, core::credential_fingerprint("key-1")};
}

TEST(CanReuseCachedReading, AppliesTheFiveRulesInOrder) {
  struct Case {
    const char* name;
    void (*change)(CachedReading&, std::optional<util::SteadyTime>& forced, core::CredentialFingerprint& current);
    bool reused;
  };
  // The cases sit on both sides of each limit. An age of 300,000 ms is still good, while an expiry
  // or a reset equal to now is already too late. With the smallest 64-bit fetch time, now minus
  // fetched_at would overflow, and the entry must be refused instead.
  const Case cases[] = {
      {"fresh", [](auto&, auto&, auto&) {}, true},
      {"credential changed by one character",
       [](auto&, auto&, core::CredentialFingerprint& current) { current = core::credential_fingerprint("key-2"); },
       false},
      {"300,000 ms old", [](CachedReading& e, auto&, auto&) { e.snapshot.fetched_at = k_now - 300'000; }, true},
      {"300,001 ms old", [](CachedReading& e, auto&, auto&) { e.snapshot.fetched_at = k_now - 300'001; }, false},
      {"fetched in the future", [](CachedReading& e, auto&, auto&) { e.snapshot.fetched_at = k_now + 1; }, false},
      {"age does not fit 64 bits",
       [](CachedReading& e, auto&, auto&) { e.snapshot.fetched_at = std::numeric_limits<std::int64_t>::min(); }, false},
      {"forced at the cached start", [](auto&, auto& forced, auto&) { forced = k_started; }, true},
      {"forced before the cached start", [](auto&, auto& forced, auto&) { forced = k_started - 1ns; }, true},
      {"forced after the cached start", [](auto&, auto& forced, auto&) { forced = k_started + 1ns; }, false},
      {"expires right now", [](CachedReading& e, auto&, auto&) { e.expires_at = k_steady_now; }, false},
      {"expires a moment later", [](CachedReading& e, auto&, auto&) { e.expires_at = k_steady_now + 1ns; }, true},
      {"a window reset right now", [](CachedReading& e, auto&, auto&) { e.snapshot.metrics[0].reset_at = k_now; }, false},
      {"a window reset earlier", [](CachedReading& e, auto&, auto&) { e.snapshot.metrics[1].reset_at = 0; }, false},
      {"amounts only",
       [](CachedReading& e, auto&, auto&) {
         e.snapshot.metrics.clear();
         e.snapshot.amounts = {{"Balance", 1, "USD", ""}};
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CachedReading entry = fresh_entry();
    std::optional<util::SteadyTime> forced;
    core::CredentialFingerprint current = core::credential_fingerprint("key-1");
    c.change(entry, forced, current);
    EXPECT_EQ(can_reuse_cached_reading(entry, current, forced, k_now, k_steady_now), c.reused);
  }
}

TEST(ReadingCache, KeepsOneEntryPerProviderUntilReplacedOrRemoved) {
  ReadingCache cache;
  util::Clock clock{[] { return k_now; }, [] { return k_steady_now; }};
  const auto key = core::credential_fingerprint("key-1");
  EXPECT_FALSE(cache.find("zai"));

  AdditionalSnapshot first = fresh_entry().snapshot;
  cache.insert("zai", first, k_started, key, k_steady_now - 10s);
  const auto entry = cache.find("zai");
  ASSERT_TRUE(entry);
  // The lifetime counts from the start of the read and not from the insert: k_started lies 20 s
  // back, and 300 - 20 leaves 280 s. Counted from the insert 10 s ago it would be 290 s.
  EXPECT_EQ(entry->expires_at, k_steady_now + 280s);
  EXPECT_EQ(entry->started_at, k_started);
  // Handed out unchanged: same fetchedAt, cached still false.
  auto reused = cache.find_reusable("zai", key, std::nullopt, clock);
  ASSERT_TRUE(reused);
  EXPECT_EQ(write_additional_snapshot(*reused), write_additional_snapshot(first));
  EXPECT_FALSE(cache.find_reusable("zai", core::credential_fingerprint("key-2"), std::nullopt, clock));
  EXPECT_FALSE(cache.find_reusable("zai", key, k_started + 1s, clock));

  AdditionalSnapshot second = first;
  second.fetched_at = k_now;
  cache.insert("zai", second, k_steady_now, key, k_steady_now);
  EXPECT_EQ(cache.find("zai")->snapshot.fetched_at, k_now);
  cache.insert("amp", second, k_steady_now, key, k_steady_now);

  cache.remove("zai");
  // Removing an id that has no entry does nothing, and amp's entry outlives both removals.
  cache.remove("unknown");
  EXPECT_FALSE(cache.find("zai"));
  EXPECT_TRUE(cache.find("amp"));
}

}  // namespace
}  // namespace tallyvane::additional
