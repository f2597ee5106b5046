/*
 * Tests how the last readings are saved to disk, read back, pruned by age and limited in number.
 * Most tests write a file or save through the store, then load again from the same folder, which
 * stands for a restart of the program. Expected file text comes from the store's own writer, fed
 * with the entries that should remain. Comparing the file state before and after an action shows
 * whether it was written at all. A last test runs without a data folder, where changes stay in
 * memory.
 */
#include <limits>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/snapshot_store.hpp"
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

// The default window resets an hour after k_now, so a test that varies only fetched_at sees the
// effect of the reading's age and nothing else.
Snapshot reading(std::int64_t fetched_at, std::vector<Metric> metrics = {{"Session", 40, k_now + 3'600'000, 300}}) {
  Snapshot snapshot;
  snapshot.id = CoreProvider::cursor;
  snapshot.name = "Cursor";
  snapshot.fetched_at = fetched_at;
  snapshot.metrics = std::move(metrics);
  return snapshot;
}

// The file text of entries saved with fingerprint(1).
std::string file_of(const std::vector<std::pair<std::string, Snapshot>>& entries) {
  // Entries go in directly, without save_snapshot, so outdated readings or more entries than the
  // limit can be put into a file.
  SnapshotStore store;
  for (const auto& [key, snapshot] : entries) {
    const CredentialFingerprint bytes = fingerprint(1);
    store.entries[key] =
        SavedSnapshot{fingerprint_digest(bytes), snapshot};
  }
  return snapshots_file_text(store);
}

class SnapshotStoreTest : public ::testing::Test {
 protected:
  // Each call reads the file afresh at the fake clock's time, including the prune at start.
  SnapshotStore load() { return load_snapshot_store(m_data, m_clock.now(), m_clock.clock()); }
  void write_file(const std::string& text) {
    // The data folder is not there in a new temporary directory, and writing the file would fail
    // without it.
    std::filesystem::create_directories(m_data);
    write_text(m_path, text);
  }

  // The three paths build on each other, so their declaration order matters.
  testing::TempDir m_dir;
  std::filesystem::path m_data = m_dir / "app.tallyvane.desktop";
  std::filesystem::path m_path = m_data / "quota-snapshots-v1.json";
  testing::FakeClock m_clock{k_now};
};

TEST_F(SnapshotStoreTest, WritesTheCompactFileWithTheFingerprintsDigest) {
  SnapshotStore store = load();
  Snapshot with_extra = reading(k_now);
  with_extra.claude_extra_usage = ClaudeExtraUsage{1, 2, "USD", 2};
  save_snapshot(store, "token:cursor", fingerprint(1), with_extra);

  const std::string text = file_state(m_path)->bytes;
  // The reading was saved with extra usage but the file equals one written without it: that block
  // is never stored.
  EXPECT_EQ(text, file_of({{"token:cursor", reading(k_now)}}));
  EXPECT_TRUE(text.starts_with(R"({"entries":{"token:cursor":{"fingerprint":[)")) << text;
  EXPECT_EQ(text.find("claudeExtraUsage"), std::string::npos);
  EXPECT_EQ(text.find("[1,1,1"), std::string::npos) << "the fingerprint itself is never stored";

  SnapshotStore restarted = load();
  // What was left out of the file must also be left out of the entry in memory, or the two would
  // differ after a restart.
  EXPECT_EQ(restarted.entries, store.entries);
}

TEST_F(SnapshotStoreTest, ReadsAFileOfExactlyOneMebibyteAndIgnoresALargerOne) {
  const std::string text = file_of({{"k", reading(k_now)}});
  // Line breaks after the closing brace are legal JSON, so the text grows to exactly 1'048'576
  // bytes without changing its meaning.
  const std::string padded = text + std::string(1'048'576 - text.size(), '\n');
  write_file(padded);
  EXPECT_EQ(load().entries.size(), 1u);
  write_file(padded + "\n");
  const auto before = file_state(m_path);
  EXPECT_TRUE(load().entries.empty());
  // A file that is too large is ignored but not replaced, so its content is not lost by merely
  // starting the program.
  EXPECT_EQ(file_state(m_path), before);
}

TEST_F(SnapshotStoreTest, DiscardsAnInvalidFileWholeAndLeavesItUntouched) {
  // Writes an array of `count` numbers in which only the first is chosen: bytes(3, 256) gives
  // [256,1,1].
  auto bytes = [](int count, int first) {
    std::string text = "[" + std::to_string(first);
    for (int i = 1; i < count; ++i) text += ",1";
    return text + "]";
  };
  // The fixtures are joined by hand because the store's writer could not produce the broken forms.
  auto entry = [](const std::string& key, const std::string& members) { return "\"" + key + "\":{" + members + "}"; };
  const std::string snapshot = snapshot_reply(reading(k_now));
  const std::string good = entry("a", "\"fingerprint\":" + bytes(32, 1) + ",\"snapshot\":" + snapshot);
  auto file = [](const std::string& entries) { return R"({"entries":{)" + entries + "}}"; };
  write_file(file(good));
  // Without this check a mistake in the helpers would make every case below pass for the wrong
  // reason.
  ASSERT_EQ(load().entries.size(), 1u) << "the fixture itself is valid";

  struct Case {
    const char* why;
    std::string text;
  };
  // The cases are built around the valid fixture's shape. The one with an invalid second snapshot
  // matters most: its first entry is good, yet it must not be loaded either.
  for (const auto& [why, text] : {
           Case{"no entries", R"({"entry":{}})"},
           Case{"trailing character", file(good) + "x"},
           Case{"entries twice", R"({"entries":{},"entries":{}})"},
           Case{"entry without fingerprint", file(entry("a", "\"snapshot\":" + snapshot))},
           Case{"31-number fingerprint", file(entry("a", "\"fingerprint\":" + bytes(31, 1) + ",\"snapshot\":" + snapshot))},
           Case{"fingerprint byte 256", file(entry("a", "\"fingerprint\":" + bytes(32, 256) + ",\"snapshot\":" + snapshot))},
           Case{"fingerprint twice", file(entry("a", "\"fingerprint\":" + bytes(32, 1) + ",\"fingerprint\":" + bytes(32, 1) +
                                                    ",\"snapshot\":" + snapshot))},
           Case{"invalid second snapshot",
                file(good + "," + entry("b", "\"fingerprint\":" + bytes(32, 1) + R"(,"snapshot":{"id":"Claude"})"))},
           Case{"truncated", file(good).substr(0, file(good).size() / 2)},
       }) {
    SCOPED_TRACE(why);
    write_file(text);
    // Taken after the test's own write, so any later difference comes from load().
    const auto before = file_state(m_path);
    EXPECT_TRUE(load().entries.empty());
    EXPECT_EQ(file_state(m_path), before);
  }
}

TEST_F(SnapshotStoreTest, LetsTheLaterEntryOfARepeatedKeyWin) {
  const std::string first = file_of({{"a", reading(k_now - 5)}});
  const std::string second = file_of({{"a", reading(k_now)}});
  // Cuts out the bare entry: the opening {"entries":{ is 12 characters and the closing braces are
  // 2, hence 14 fewer in all.
  const std::string inner_first = first.substr(12, first.size() - 14);
  const std::string inner_second = second.substr(12, second.size() - 14);
  write_file(R"({"entries":{)" + inner_first + "," + inner_second + "}}");
  SnapshotStore store = load();
  ASSERT_EQ(store.entries.size(), 1u);
  // Repeated keys are allowed among the entries, unlike a repeated "entries" or "fingerprint"
  // member, which discards the file.
  EXPECT_EQ(store.entries.at("a").snapshot.fetched_at, k_now);
}

TEST_F(SnapshotStoreTest, PrunesAtStartAndRewritesOnlyWhenSomethingWasRemoved) {
  const std::vector<Metric> no_reset = {{"Session", 40, std::nullopt, std::nullopt}};
  const std::vector<Metric> mixed = {{"Session", 40, std::nullopt, std::nullopt}, {"Weekly", 5, k_now + 1, std::nullopt}};
  // Both entries sit exactly on their limit: 86'400'000 ms for a reading, 300'000 ms for a window
  // without a reset time. Nothing is removed, so the file must not be rewritten.
  write_file(file_of({{"a", reading(k_now - 86'400'000)}, {"b", reading(k_now - 300'000, no_reset)}}));
  auto before = file_state(m_path);
  EXPECT_EQ(load().entries.size(), 2u);
  EXPECT_EQ(file_state(m_path), before);

  // One reading is a millisecond too old and one lies a millisecond in the future; only "c" stays
  // and the file is rewritten to match.
  write_file(file_of({{"a", reading(k_now - 86'400'001)}, {"b", reading(k_now + 1)}, {"c", reading(k_now)}}));
  EXPECT_EQ(load().entries.size(), 1u);
  EXPECT_EQ(file_state(m_path)->bytes, file_of({{"c", reading(k_now)}}));

  // Past 300'000 ms the windows without a reset time go. Entry "a" has no other window and
  // disappears, while "b" lives on with its weekly one.
  write_file(file_of({{"a", reading(k_now - 300'001, no_reset)}, {"b", reading(k_now - 300'001, mixed)}}));
  SnapshotStore store = load();
  EXPECT_EQ(store.entries.size(), 1u);
  EXPECT_EQ(store.entries.at("b").snapshot.metrics, (std::vector<Metric>{mixed[1]}));
  EXPECT_EQ(file_state(m_path)->bytes, file_of({{"b", reading(k_now - 300'001, {mixed[1]})}}));

  std::vector<std::pair<std::string, Snapshot>> seventeen;
  // One entry above the limit of 16. At load the surplus is not trimmed: all entries are dropped
  // and an empty file is written.
  for (int i = 0; i < 17; ++i) seventeen.emplace_back("k" + std::to_string(i), reading(k_now));
  write_file(file_of(seventeen));
  EXPECT_TRUE(load().entries.empty());
  EXPECT_EQ(file_state(m_path)->bytes, R"({"entries":{}})");
}

TEST_F(SnapshotStoreTest, EvictsTheOldestReadingOnlyForANewKey) {
  SnapshotStore store = load();
  for (int i = 0; i < 16; ++i) {
    // The times repeat after eight keys: k0 and k8 are both at k_now - 100, k7 and k15 at k_now -
    // 93.
    save_snapshot(store, fmt::format("k{}", i), fingerprint(1), reading(k_now - 100 + (i % 8)));
  }
  // k0 and k8 share the oldest fetchedAt; k0 comes first in key order.
  save_snapshot(store, "k3", fingerprint(2), reading(k_now));
  // Replacing k3 in a full store adds no key, so nothing has to make room.
  EXPECT_EQ(store.entries.size(), 16u);
  EXPECT_TRUE(store.entries.contains("k0"));
  save_snapshot(store, "new", fingerprint(1), reading(k_now));
  EXPECT_EQ(store.entries.size(), 16u);
  // The seventeenth key pushes out exactly one entry, the oldest; on equal times the first in key
  // order goes.
  EXPECT_FALSE(store.entries.contains("k0"));
  EXPECT_TRUE(store.entries.contains("k8"));
  EXPECT_EQ(load().entries, store.entries);
}

TEST_F(SnapshotStoreTest, SavesAReadingAsGivenAndRemovesWhenItHasNoWindows) {
  SnapshotStore store = load();
  // Outdated in both ways: older than a day, and its only window has already reset.
  const Snapshot spent = reading(k_now - 90'000'000, {{"Session", 40, k_now - 1, std::nullopt}});
  save_snapshot(store, "old", fingerprint(1), spent);
  // A save does not prune the entry it has just written, so the caller finds the reading it passed
  // in.
  EXPECT_EQ(store.entries.at("old").snapshot, spent);
  save_snapshot(store, "fresh", fingerprint(1), reading(k_now));
  EXPECT_FALSE(store.entries.contains("old")) << "the next save's prune removes it";

  // An empty list of windows acts as a removal of the key, and the file follows.
  save_snapshot(store, "fresh", fingerprint(1), reading(k_now, {}));
  EXPECT_TRUE(store.entries.empty());
  EXPECT_EQ(file_state(m_path)->bytes, R"({"entries":{}})");

  const auto before = file_state(m_path);
  // With nothing to remove, neither call may touch the file.
  remove_saved_snapshot(store, "absent");
  save_snapshot(store, "absent", fingerprint(1), reading(k_now, {}));
  EXPECT_EQ(file_state(m_path), before);
}

// JSON has no infinity or NaN, so such a share would be written as null. The reader refuses a null
// usedPercent and then discards the whole file, so one bad window would cost every account its
// reading.
TEST_F(SnapshotStoreTest, NeverWritesAShareThatIsNotFiniteSoTheFileStaysReadable) {
  SnapshotStore store = load();
  save_snapshot(store, "other", fingerprint(1), reading(k_now));
  const Metric kept{"On-demand", 10, k_now + 3'600'000, std::nullopt};
  save_snapshot(store, "cursor", fingerprint(1),
                reading(k_now, {{"Monthly", std::numeric_limits<double>::infinity(), k_now + 3'600'000, std::nullopt},
                                kept,
                                {"Other", std::numeric_limits<double>::quiet_NaN(), std::nullopt, std::nullopt}}));
  // Only the two windows that are not finite are dropped; the finite one between them is kept.
  EXPECT_EQ(store.entries.at("cursor").snapshot.metrics, std::vector<Metric>{kept});
  EXPECT_EQ(file_state(m_path)->bytes.find(R"("usedPercent":null)"), std::string::npos);
  EXPECT_EQ(load().entries, store.entries) << "every account's reading survives the restart";

  // Dropping the only window leaves none, so the earlier "cursor" entry is removed as well, and
  // "other" is the one entry left on disk.
  save_snapshot(store, "cursor", fingerprint(1),
                reading(k_now, {{"Monthly", std::numeric_limits<double>::infinity(), std::nullopt, std::nullopt}}));
  EXPECT_FALSE(store.entries.contains("cursor")) << "a reading left without windows is removed";
  EXPECT_EQ(load().entries.size(), 1u);
}

TEST(SnapshotStoreWithoutDataFolder, ChangesOnlyMemory) {
  testing::TempDir dir;
  testing::FakeClock clock(k_now);
  // Without a folder the store has no path, and saving still updates the entries.
  SnapshotStore store = load_snapshot_store(std::nullopt, k_now, clock.clock());
  save_snapshot(store, "a", fingerprint(1), reading(k_now));
  EXPECT_EQ(store.entries.size(), 1u);
  EXPECT_FALSE(store.path);
}

}  // namespace
}  // namespace tallyvane::core
