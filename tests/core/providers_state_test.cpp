/*
 * Checks the directory keys, the result cache, the per-key connection locks and the error reply
 * that may carry an older reading. The state under test is built without a data folder and with
 * empty reader hooks, so these tests exercise memory only. The error reply tests put a reading
 * straight into the snapshot store, then build a reply for the same key and look at what it
 * offers. Time comes from a fake clock fixed at one instant, which lets the age limits be tested
 * to the millisecond.
 */
#include <thread>

#include <gtest/gtest.h>

#include "core/providers_state.hpp"
#include "support/fake_clock.hpp"
#include "support/fingerprints.hpp"
#include "support/temp_dir.hpp"
#include "util/sha256.hpp"

namespace tallyvane::core {
namespace {

using namespace std::chrono_literals;

// In milliseconds, like all the reading and reset times below, which are written as offsets from
// it.
constexpr std::int64_t k_now = 1'700'000'000'000;

CredentialFingerprint fingerprint(std::uint8_t seed) { return testing::fingerprint_of(seed); }

// Neither store gets a path, so both start without saved data. All parts share the caller's clock,
// so the ages and cooldown ends computed from it are exact.
std::unique_ptr<ProvidersState> make_state(const testing::FakeClock& clock) {
  return std::make_unique<ProvidersState>(util::HttpClient::build(util::HttpClientSettings{}).value(), ReaderHooks{},
                                          load_cooldowns(std::nullopt, clock.clock()),
                                          load_snapshot_store(std::nullopt, clock.now(), clock.clock()), clock.clock());
}

TEST(MakeDirectoryKey, HashesTheCanonicalPathAsItIs) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "Work" / ".codex");
  // Gives the same folder a second name, to prove that links are resolved before hashing.
  std::filesystem::create_directory_symlink(dir / "Work", dir / "link");
  // The temporary directory may itself lie behind a link, so the expected hash is taken from the
  // resolved path, not from the one written here.
  const std::filesystem::path canonical = std::filesystem::canonical(dir / "Work" / ".codex");

  const std::string key = make_directory_key(CoreProvider::codex, dir / "Work" / ".codex");
  EXPECT_EQ(key, "codex:" + util::sha256_hex(canonical.native()));
  // A link, a dot with a trailing separator, and a step up and back down: each must resolve to the
  // one canonical path, or a single folder would get several keys.
  for (const auto& same : {dir / "link" / ".codex", dir / "Work" / "." / ".codex" / "", dir / "Work" / ".." / "Work" / ".codex"}) {
    SCOPED_TRACE(same);
    EXPECT_EQ(make_directory_key(CoreProvider::codex, same), key);
  }
  // The provider is a readable prefix outside the hash, so two providers on one folder share the
  // digest but not the key.
  EXPECT_EQ(make_directory_key(CoreProvider::claude, dir / "Work" / ".codex"), "claude:" + util::sha256_hex(canonical.native()));
  // Case matters on Linux, and a missing folder is hashed as given.
  EXPECT_EQ(make_directory_key(CoreProvider::codex, dir / "work" / ".codex"),
            "codex:" + util::sha256_hex((dir / "work" / ".codex").native()));
}

TEST(CachedResults, InsertReturnsThePreviousEntryAndRemoveTheRemovedOne) {
  ResultCache cache;
  CachedResult first{std::string("The provider returned HTTP 500. Please try again later."), {}, {}, fingerprint(1)};
  // An empty result means that the key was new.
  EXPECT_FALSE(insert_cached_result(cache, "token:codex", first));
  CachedResult second{Snapshot{}, {}, {}, fingerprint(2)};
  auto previous = insert_cached_result(cache, "token:codex", second);
  ASSERT_TRUE(previous);
  EXPECT_EQ(std::get<std::string>(previous->result), "The provider returned HTTP 500. Please try again later.");
  // Removing an absent key returns nothing and must leave the other entry alone, which the next
  // removal relies on.
  EXPECT_FALSE(remove_cached_result(cache, "token:cursor"));
  auto removed = remove_cached_result(cache, "token:codex");
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->fingerprint, fingerprint(2));
  EXPECT_TRUE(cache.empty());
}

TEST(ConnectionLock, SerialisesOneKeyAndLetsOthersRunAndForgetsIdleKeys) {
  testing::FakeClock clock(k_now);
  auto state = make_state(clock);
  // Kept in an optional so that the test can release the lock at a chosen moment with reset().
  std::optional<util::HeldKeyedLock> first(std::in_place, connection_lock(*state, "token:codex"));
  std::atomic<bool> second_ran = false;
  std::thread same([&] {
    util::HeldKeyedLock second(connection_lock(*state, "token:codex"));
    second_ran = true;
  });
  while (connection_lock(*state, "token:codex")->waiting() == 0) std::this_thread::yield();
  // A deadline of now means the lock is granted only if it is free at once. The loop above has
  // already seen the second thread waiting, so the check that it has not run yet is made while it
  // is really queued.
  EXPECT_TRUE(util::HeldKeyedLock::acquire_until(connection_lock(*state, "token:cursor"), std::chrono::steady_clock::now()));
  EXPECT_FALSE(second_ran);
  first.reset();
  same.join();
  EXPECT_TRUE(second_ran);
  // By now nobody holds or awaits the two earlier keys. Asking for a third drops them, so one
  // entry remains and the map cannot grow with every key ever used.
  connection_lock(*state, "codex:1");
  EXPECT_EQ(state->connection_locks.size(), 1u);
}

// Each test saves a reading under "token:cursor" and asks for an error reply under that same key.
// Only the seed and the provider of the request vary, which is how a mismatch is produced.
class BuildErrorReply : public ::testing::Test {
 protected:
  BuildErrorReply() : m_state(make_state(m_clock)) {}

  void save(Snapshot reading, std::uint8_t seed = 1, std::string key = "token:cursor") {
    m_state->snapshots.with([&](SnapshotStore& store) {
      // Store as given, bypassing the prune of save_snapshot, so the age limits can be probed.
      const CredentialFingerprint bytes = fingerprint(seed);
      // The store holds a digest of the fingerprint, so a reply matches only when it is asked for
      // with the same seed.
      store.entries[key] = SavedSnapshot{fingerprint_digest(bytes), std::move(reading)};
    });
  }
  ProviderError reply(std::uint8_t seed = 1, CoreProvider provider = CoreProvider::cursor) {
    return build_error_reply(*m_state, "The provider returned HTTP 500. Please try again later.", "token:cursor",
                             fingerprint(seed), provider);
  }
  static Snapshot reading(std::int64_t fetched_at, std::vector<Metric> metrics) {
    Snapshot snapshot;
    snapshot.id = CoreProvider::cursor;
    snapshot.fetched_at = fetched_at;
    snapshot.metrics = std::move(metrics);
    return snapshot;
  }

  // Must stay declared before m_state: members are initialised in declaration order and the
  // constructor builds the state from this clock.
  testing::FakeClock m_clock{k_now};
  std::unique_ptr<ProvidersState> m_state;
};

TEST_F(BuildErrorReply, OffersTheLastReadingWithinItsAgeLimits) {
  // The window resets one millisecond from now, so it is still open and the reading's age alone
  // decides each case.
  const std::vector<Metric> window = {{"Monthly", 10, k_now + 1, std::nullopt}};
  struct Case {
    std::int64_t fetched_at;
    bool offered;
  };
  // The limit of 86'400'000 ms (24 hours) is inclusive, and a reading from the future is refused.
  // The smallest 64-bit value guards the age calculation: now minus that value does not fit in the
  // type.
  for (auto [fetched_at, offered] : {Case{k_now - 86'400'000, true}, Case{k_now - 86'400'001, false},
                                     Case{k_now + 1, false}, Case{k_now, true},
                                     Case{std::numeric_limits<std::int64_t>::min(), false}}) {
    SCOPED_TRACE(fetched_at);
    save(reading(fetched_at, window));
    ProviderError error = reply();
    EXPECT_EQ(error.last_snapshot.has_value(), offered);
    // Offering a reading does not soften the error; the code is the same either way.
    EXPECT_EQ(error.code, ErrorCode::unavailable);
  }
}

TEST_F(BuildErrorReply, FiltersTheOfferedWindowsAndOffersNothingWhenNoneIsLeft) {
  const std::vector<Metric> windows = {{"No reset", 10, std::nullopt, std::nullopt},
                                       {"Resets now", 10, k_now, std::nullopt},
                                       {"Resets later", 10, k_now + 1, std::nullopt}};
  save(reading(k_now - 300'000, windows));
  // At exactly 300'000 ms (five minutes) a window without a reset time is still offered. One that
  // resets at this very instant is already over.
  EXPECT_EQ(reply().last_snapshot->metrics, (std::vector<Metric>{windows[0], windows[2]}));
  save(reading(k_now - 300'001, windows));
  // One millisecond later the window without a reset time goes too, while the one with a future
  // reset stays.
  EXPECT_EQ(reply().last_snapshot->metrics, (std::vector<Metric>{windows[2]}));
  save(reading(k_now - 300'001, {windows[0], windows[1]}));
  EXPECT_FALSE(reply().last_snapshot);

  std::vector<Metric> sixteen(16, windows[2]);
  save(reading(k_now, sixteen));
  EXPECT_TRUE(reply().last_snapshot);
  // Sixteen expired windows and one open one: filtering would leave a single window, so a refusal
  // shows that the limit of 16 applies to the stored count.
  std::vector<Metric> seventeen(16, windows[1]);
  seventeen.push_back(windows[2]);
  save(reading(k_now, seventeen));
  EXPECT_FALSE(reply().last_snapshot) << "17 windows are never offered, however many would be filtered";

  Snapshot long_plan = reading(k_now, {windows[2]});
  // A plan text of 120 characters is the longest that is offered; one more withholds the whole
  // reading.
  long_plan.plan = std::string(120, 'p');
  save(long_plan);
  EXPECT_TRUE(reply().last_snapshot);
  long_plan.plan += "p";
  save(long_plan);
  EXPECT_FALSE(reply().last_snapshot);
}

TEST_F(BuildErrorReply, OffersOnlyTheSameProviderAndCredentialAndAddsTheCooldown) {
  save(reading(k_now, {{"Monthly", 10, k_now + 1, std::nullopt}}));
  EXPECT_FALSE(reply(2).last_snapshot) << "another credential";
  EXPECT_FALSE(reply(1, CoreProvider::codex).last_snapshot) << "another provider under the same key";
  EXPECT_TRUE(reply(1).last_snapshot);

  // The wait is given in seconds and comes back as a point in time: 120 becomes k_now + 120'000.
  m_state->cooldowns.with([](CooldownStore& store) { store_cooldown(store, "token:cursor", fingerprint(1), 120); });
  ProviderError limited = reply(1);
  EXPECT_EQ(limited.retry_at, k_now + 120'000);
  // The message still speaks of HTTP 500, but an active cooldown turns the code from unavailable
  // into rate_limited.
  EXPECT_EQ(limited.code, ErrorCode::rate_limited);
  // The cooldown belongs to the credential, so another one under the same key gets no retry time.
  EXPECT_EQ(reply(2).retry_at, std::nullopt);
}

}  // namespace
}  // namespace tallyvane::core
