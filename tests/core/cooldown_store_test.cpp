/*
 * Exercises the store that remembers until when a provider must not be asked again, and the
 * reading of retry times. Most tests run on a fake clock and a temporary folder, change the store
 * through its functions, and compare the file byte for byte. Calling load again stands for a
 * restart, as only the file carries over. A file with a broken structure is left untouched, while
 * single bad entries are pruned and the file is rewritten. Times are in milliseconds, but retry
 * lengths are in seconds.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/cooldown_store.hpp"
#include "support/fake_clock.hpp"
#include "support/fingerprints.hpp"
#include "support/file_state.hpp"
#include "support/temp_dir.hpp"

namespace tallyvane::core {
namespace {

using testing::file_state;
using testing::write_text;

constexpr std::int64_t k_now = 1'700'000'000'000;

CredentialFingerprint fingerprint(std::uint8_t seed) { return testing::fingerprint_of(seed); }

// Writes until before credential with no spaces, because the results are compared with the store's
// own output byte for byte. Nothing is escaped, so keys must be plain text.
std::string entry(std::string_view key, std::int64_t until, std::string credential) {
  return fmt::format(R"("{}":{{"until":{},"credential":"{}"}})", key, until, credential);
}

// Entries appear in the order given. A caller that compares with a saved file must list them by
// ascending key.
std::string file_of(std::initializer_list<std::string> entries) {
  std::string text = R"({"entries":{)";
  bool first = true;
  for (const auto& item : entries) {
    if (!first) text += ",";
    text += item;
    first = false;
  }
  return text + "}}";
}

class CooldownStoreTest : public ::testing::Test {
 protected:
  CooldownStore load() { return load_cooldowns(m_path, m_clock.clock()); }

  testing::TempDir m_dir;
  // The data folder does not exist at first: tests that write the file by hand create it, the
  // others leave that to the store. m_dir must be declared earlier, as this path is built from it.
  std::filesystem::path m_path = m_dir / "data" / "usage-cooldowns-v2.json";
  testing::FakeClock m_clock{k_now};
  const std::string m_digest = fingerprint_digest_hex(fingerprint(1));
};

TEST_F(CooldownStoreTest, DigestsTheFingerprintBytes) {
  // SHA-256 of 32 bytes of 0x01.
  EXPECT_EQ(m_digest, "72cd6e8422c407fb6d098690f1130b7ded7ec2f7f5e1d30bd9d521f015363793");
}

TEST_F(CooldownStoreTest, WritesTheCompactFormatAndSurvivesARestart) {
  CooldownStore store = load();
  store_cooldown(store, "token:codex", fingerprint(1), 120);
  store_cooldown(store, "codex:ab", fingerprint(2), 60);
  // The file is sorted by key, so codex:ab comes first although it was stored second. Its 60
  // seconds become 60,000 ms after now.
  EXPECT_EQ(file_state(m_path)->bytes,
            file_of({entry("codex:ab", k_now + 60'000, fingerprint_digest_hex(fingerprint(2))),
                     entry("token:codex", k_now + 120'000, m_digest)}));

  m_clock.advance(1000);
  CooldownStore restarted = load();
  EXPECT_EQ(active_cooldown(restarted, "token:codex", fingerprint(1)), k_now + 120'000);
  EXPECT_EQ(active_cooldown(restarted, "token:codex", fingerprint(2)), std::nullopt);
  // The end time itself no longer counts as active.
  m_clock.set(k_now + 120'000);
  EXPECT_EQ(active_cooldown(restarted, "token:codex", fingerprint(1)), std::nullopt);
}

TEST_F(CooldownStoreTest, LoadsBadFilesAsEmptyWithoutRewritingThem) {
  const std::string valid = file_of({entry("k", k_now + 1000, m_digest)});
  // Trailing spaces are valid JSON, so the padded text differs from a good file in size alone:
  // 65,536 bytes are read, 65,537 are refused.
  const std::string padded = valid + std::string(65'536 - valid.size(), ' ');
  struct Case {
    const char* why;
    std::string text;
  };
  for (const auto& [why, text] : {
           Case{"over 64 KiB", padded + " "},
           Case{"truncated", valid.substr(0, valid.size() - 2)},
           Case{"no entries", R"({"other":{}})"},
           Case{"entries twice", R"({"entries":{},"entries":{}})"},
           Case{"until twice", R"({"entries":{"k":{"until":1,"until":2,"credential":"c"}}})"},
           Case{"fractional until", R"({"entries":{"k":{"until":1.5e12,"credential":")" + m_digest + "\"}}}"},
           Case{"until as text", R"({"entries":{"k":{"until":"1","credential":"c"}}})"},
           Case{"missing credential", R"({"entries":{"k":{"until":1}}})"},
           Case{"until above 2^63-1", R"({"entries":{"k":{"until":9223372036854775808,"credential":"c"}}})"},
           Case{"trailing text", valid + "x"},
           Case{"array root", "[]"},
       }) {
    SCOPED_TRACE(why);
    std::filesystem::create_directories(m_path.parent_path());
    write_text(m_path, text);
    const auto before = file_state(m_path);
    EXPECT_TRUE(load().entries.empty());
    // The unchanged file tells refusal from pruning. Several of these entries would be dropped as
    // ended anyway, but pruning would have rewritten the file with an empty table.
    EXPECT_EQ(file_state(m_path), before);
  }

  write_text(m_path, padded);
  EXPECT_EQ(load().entries.size(), 1u) << "exactly 64 KiB is read";
}

TEST_F(CooldownStoreTest, PrunesAtLoadAndRewritesOnlyWhenSomethingChanged) {
  std::filesystem::create_directories(m_path.parent_path());
  // A key of 80 bytes is the longest one kept; 81 bytes is tried below.
  const std::string key80(80, 'k');
  const std::string kept = file_of({entry(key80, k_now + 1000, m_digest), entry("other", k_now + 5, m_digest)});
  write_text(m_path, kept);
  auto before = file_state(m_path);
  EXPECT_EQ(load().entries.size(), 2u);
  // Nothing was dropped or clamped, so the load must not write.
  EXPECT_EQ(file_state(m_path), before);

  struct Case {
    const char* why;
    std::string entry;
  };
  // Each bad entry goes alone and its neighbour stays. An end time equal to now already counts as
  // ended, and a credential must have exactly 64 characters.
  for (const auto& [why, dropped] : {
           Case{"ended", entry("k", k_now, m_digest)},
           Case{"81-byte key", entry(std::string(81, 'k'), k_now + 1000, m_digest)},
           Case{"63-byte credential", entry("k", k_now + 1000, m_digest.substr(1))},
           Case{"65-byte credential", entry("k", k_now + 1000, m_digest + "0")},
       }) {
    SCOPED_TRACE(why);
    write_text(m_path, file_of({entry("stays", k_now + 1000, m_digest), dropped}));
    CooldownStore store = load();
    EXPECT_EQ(store.entries.size(), 1u);
    EXPECT_EQ(file_state(m_path)->bytes, file_of({entry("stays", k_now + 1000, m_digest)}));
  }

  // An end 10 hours ahead (36,000,000 ms) is cut to 6 hours (21,600,000 ms), and the cut value is
  // written back.
  write_text(m_path, file_of({entry("far", k_now + 36'000'000, m_digest)}));
  EXPECT_EQ(load().entries.at("far").until, k_now + 21'600'000);
  EXPECT_EQ(file_state(m_path)->bytes, file_of({entry("far", k_now + 21'600'000, m_digest)}));

  std::string many = R"({"entries":{)";
  // One entry more than the limit of 64 empties the whole table rather than trimming it to 64.
  for (int i = 0; i < 65; ++i) {
    many += fmt::format("{}{}", i ? "," : "", entry(fmt::format("k{}", i), k_now + 1000, m_digest));
  }
  write_text(m_path, many + "}}");
  EXPECT_TRUE(load().entries.empty());
  EXPECT_EQ(file_state(m_path)->bytes, R"({"entries":{}})");
}

TEST_F(CooldownStoreTest, ClampsRetryToSixHoursAndNeverShortensOneCredentialsCooldown) {
  CooldownStore store = load();
  // A retry of zero seconds is stored with an end equal to now, so it is never active.
  store_cooldown(store, "zero", fingerprint(1), 0);
  EXPECT_EQ(store.entries.at("zero").until, k_now);
  EXPECT_EQ(active_cooldown(store, "zero", fingerprint(1)), std::nullopt);
  store_cooldown(store, "long", fingerprint(1), 100'000);
  EXPECT_EQ(active_cooldown(store, "long", fingerprint(1)), k_now + 21'600'000);

  store_cooldown(store, "k", fingerprint(1), 3600);
  // For the same credential the later end wins, so 3,600 seconds are not shortened to 60.
  store_cooldown(store, "k", fingerprint(1), 60);
  EXPECT_EQ(store.entries.at("k"), (CooldownEntry{k_now + 3'600'000, m_digest}));
  // Another credential takes over the key even with an earlier end, and the first credential is
  // then no longer held back.
  store_cooldown(store, "k", fingerprint(2), 60);
  EXPECT_EQ(store.entries.at("k"), (CooldownEntry{k_now + 60'000, fingerprint_digest_hex(fingerprint(2))}));
  EXPECT_EQ(active_cooldown(store, "k", fingerprint(1)), std::nullopt);
}

TEST_F(CooldownStoreTest, RefusesANewKeyWhenFullButUpdatesExistingOnes) {
  CooldownStore store = load();
  for (int i = 0; i < 64; ++i) store_cooldown(store, fmt::format("k{}", i), fingerprint(1), 60);
  const auto full = file_state(m_path);
  // The table is full and none of its entries has ended, so the new key is dropped without an
  // error and the file is not written.
  store_cooldown(store, "k64", fingerprint(1), 60);
  EXPECT_FALSE(store.entries.contains("k64"));
  EXPECT_EQ(file_state(m_path), full);

  store_cooldown(store, "k0", fingerprint(2), 90);
  EXPECT_EQ(active_cooldown(store, "k0", fingerprint(2)), k_now + 90'000);
  EXPECT_NE(file_state(m_path), full);

  // Once cooldowns end, the prune inside store_cooldown makes room again.
  m_clock.advance(60'000);
  // k1 to k63 end exactly now and are pruned. k0 runs until 90,000 ms, so it stays and the new k64
  // makes two.
  store_cooldown(store, "k64", fingerprint(1), 60);
  EXPECT_EQ(store.entries.size(), 2u);
}

TEST_F(CooldownStoreTest, RemovesOnlyWhatExists) {
  CooldownStore store = load();
  store_cooldown(store, "a", fingerprint(1), 60);
  const auto before = file_state(m_path);
  // Removing a key that is not there must not touch the file.
  remove_cooldown(store, "absent");
  EXPECT_EQ(file_state(m_path), before);
  remove_cooldown(store, "a");
  EXPECT_EQ(file_state(m_path)->bytes, R"({"entries":{}})");
}

TEST(CooldownStoreWithoutPath, LivesInMemoryOnly) {
  testing::TempDir dir;
  testing::FakeClock clock(k_now);
  CooldownStore store = load_cooldowns(std::nullopt, clock.clock());
  store_cooldown(store, "a", fingerprint(1), 60);
  EXPECT_EQ(active_cooldown(store, "a", fingerprint(1)), k_now + 60'000);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(RetryAfterSeconds, ReadsSecondsOrHttpDatesAndClampsThem) {
  constexpr std::int64_t now = 784'111'777'000;  // Sun, 06 Nov 1994 08:49:37 GMT
  struct Case {
    std::optional<std::string_view> value;
    std::uint64_t seconds;
  };
  // A missing or unreadable value gives 300 seconds, and readable ones are held between 30 and
  // 21,600. A date gives the whole seconds left plus one: 08:51:17 is 100 seconds ahead, so 101. A
  // number too large for 64 bits counts as unreadable and is not clamped.
  for (auto [value, seconds] : {
           // The literal with the no-break space is split because a hex escape would otherwise
           // take in the digits of 120.
           Case{std::nullopt, 300}, Case{"", 300}, Case{"120", 120}, Case{"  120 ", 120}, Case{"\xc2\xa0" "120", 120},
           Case{"+60", 60}, Case{"0", 30}, Case{"25", 30}, Case{"99999", 21'600}, Case{"-5", 300}, Case{"1.5", 300},
           Case{"18446744073709551616", 300}, Case{"Sun, 06 Nov 1994 08:51:17 GMT", 101},
           Case{"Sun, 06 Nov 1994 08:51:16 GMT", 100}, Case{"Sun, 06 Nov 1994 08:49:37 GMT", 30},
           Case{"Sat, 05 Nov 1994 08:49:37 GMT", 30}, Case{"Wed, 16 Nov 1994 08:49:37 GMT", 21'600},
           Case{"Sun, 06 Nov 1994 10:51:17 +0200", 101}, Case{"soon", 300},
       }) {
    SCOPED_TRACE(value.value_or("(none)"));
    EXPECT_EQ(retry_after_seconds(value, now), seconds);
  }
  // One millisecond later 99,999 ms remain, which is 99 whole seconds, plus one.
  EXPECT_EQ(retry_after_seconds("Sun, 06 Nov 1994 08:51:17 GMT", now + 1), 100u) << "sub-second remainders round down, then +1";
  // The gap between these two times does not fit in 64 signed bits, so a plain subtraction would
  // overflow. The result must still be the upper limit.
  EXPECT_EQ(retry_after_seconds("Fri, 31 Dec 9999 23:59:59 GMT", std::numeric_limits<std::int64_t>::min()), 21'600u);
}

}  // namespace
}  // namespace tallyvane::core
