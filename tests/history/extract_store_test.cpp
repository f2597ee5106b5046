// The extract store: parse once, then memory, then the extract file after a restart; what makes
// an extract stale; what is never kept; and the bounds of the memory cache.
#include <unistd.h>

#include <gtest/gtest.h>

#include "history/extract_store.hpp"
#include "history_fixture.hpp"
#include "support/temp_dir.hpp"
#include "util/file_io.hpp"

namespace tallyvane::history {
namespace {

using testing::claude_message;
using testing::fixed_time;
using testing::k_now_ms;
using testing::set_modified_ms;
using testing::write_log;

// Loads one small log through ExtractStore and reads from the reported origin whether the answer
// was parsed, came from memory or came from an extract file. Clock and offset are fixed, so
// results do not depend on when or where the tests run. A second store on the same folder plays
// the restarted program: its memory is empty, and what it knows must come from disk. The
// ExtractCache tests at the end leave logs aside and put extracts with chosen row counts straight
// into memory to reach its limits.
class ExtractStoreTest : public ::testing::Test {
 protected:
  // The folder must exist before entries are counted, since a directory iterator on a missing path
  // throws.
  ExtractStoreTest() { std::filesystem::create_directory(extract_folder()); }

  std::filesystem::path extract_folder() const { return m_dir / "extracts"; }
  // Logs live beside the extract folder and not in it, so they do not enter the file count.
  std::filesystem::path log_path() const { return m_dir / "logs" / "session.jsonl"; }

  // One load with a fresh open of the log, as a scan does.
  SharedExtract load(ExtractStore& store, ExtractOrigin& origin, LogProvider provider = LogProvider::claude) {
    auto log = open_log_file(log_path());
    EXPECT_TRUE(log);
    // 2^40 bytes is far more than these logs hold, so the read budget does not influence the
    // result.
    ReadBudget budget(1ull << 40);
    // The opened log is moved into the store, which is why each load has to open the file again.
    return store.load_file_extract(provider, std::move(*log), budget, &origin);
  }

  // Counts whatever is in the folder, not just extracts, so a count of one also shows that no
  // temporary file was left behind.
  std::size_t files_in_extract_folder() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(extract_folder()), {}));
  }

  tallyvane::testing::TempDir m_dir;
};

// One message of 10 input and 5 output tokens: one row with a total of 15.
const std::string k_line = claude_message("2026-03-15T08:00:00Z", "a", 10, 5);

TEST_F(ExtractStoreTest, ParsesOnceThenAnswersFromMemoryAndAfterARestartFromTheFile) {
  write_log(log_path(), k_line);
  ExtractOrigin origin{};
  {
    // The inner scope destroys this store before the next one is made, so nothing but the folder
    // carries over.
    ExtractStore store(extract_folder(), fixed_time());
    SharedExtract first = load(store, origin);
    EXPECT_EQ(origin, ExtractOrigin::parsed);
    SharedExtract second = load(store, origin);
    EXPECT_EQ(origin, ExtractOrigin::memory);
    EXPECT_EQ(first, second);  // the same shared extract
  }
  EXPECT_EQ(files_in_extract_folder(), 1u);
  ExtractStore restarted(extract_folder(), fixed_time());
  SharedExtract stored = load(restarted, origin);
  EXPECT_EQ(origin, ExtractOrigin::extract_file);
  ASSERT_EQ(stored->rows.size(), 1u);
  EXPECT_EQ(stored->rows[0].tokens.total_tokens, 15u);
  // An extract read from its file is also put into memory, so the next load does not go back to
  // the file.
  load(restarted, origin);
  EXPECT_EQ(origin, ExtractOrigin::memory);
}

TEST_F(ExtractStoreTest, AChangedLogIsParsedAgainAndReplacesItsExtract) {
  write_log(log_path(), k_line);
  ExtractOrigin origin{};
  ExtractStore store(extract_folder(), fixed_time());
  load(store, origin);

  // The changes are applied in order to the same log, so the second one still finds the two rows
  // left by the first.
  struct Change {
    const char* name;
    std::function<void()> apply;
    std::size_t rows;
  };
  // Each change touches one half of the stamp. write_log gives the longer log the same default
  // modification time as before, so the length alone reveals it; the second change moves the time
  // and leaves the length.
  const Change changes[] = {
      {"a line appended",
       [&] { write_log(log_path(), k_line + claude_message("2026-03-15T09:00:00Z", "b", 1, 1)); }, 2},
      {"same size, new time", [&] { set_modified_ms(log_path(), k_now_ms - 60'000); }, 2},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    change.apply();
    // The store still holds the previous extract in memory and on disk at this point, and both
    // have to be passed over because their stamp no longer fits.
    EXPECT_EQ(load(store, origin)->rows.size(), change.rows);
    EXPECT_EQ(origin, ExtractOrigin::parsed);
    // With empty memory, an answer from the extract file proves that the file now carries the new
    // stamp and rows.
    ExtractStore restarted(extract_folder(), fixed_time());
    EXPECT_EQ(load(restarted, origin)->rows.size(), change.rows);
    EXPECT_EQ(origin, ExtractOrigin::extract_file);  // the file was replaced
  }
}

// Row dates are local dates, so an extract made at one UTC offset cannot be reused at another. The
// first half checks this for the file, the second for memory.
TEST_F(ExtractStoreTest, AnotherLocalOffsetMakesExtractsStaleAndEmptiesMemory) {
  write_log(log_path(), k_line);
  ExtractOrigin origin{};
  ExtractStore summer(extract_folder(), fixed_time(7200));
  summer.check_zone();
  load(summer, origin);
  ASSERT_EQ(summer.stats().entries, 1u);
  summer.check_zone();
  EXPECT_EQ(summer.stats().entries, 1u);  // same offset: kept

  // Same folder and same log, with only the offset changed: the length and time in the file still
  // match, and the zone alone makes it stale.
  ExtractStore winter(extract_folder(), fixed_time(3600));
  load(winter, origin);
  EXPECT_EQ(origin, ExtractOrigin::parsed);  // the file was written at +02:00

  // One process whose zone changes between scans.
  auto offset = std::make_shared<std::int32_t>(3600);
  // The function holds a shared pointer to the offset, so the store's own time source sees the
  // later change from 3600 to 7200.
  HistoryTime moving = fixed_time();
  moving.utc_offset_at = [offset](std::int64_t) { return *offset; };
  ExtractStore store(extract_folder(), moving);
  store.check_zone();
  // Where this load is answered from does not matter, as the test needs just one entry in memory.
  load(store, origin);
  ASSERT_EQ(store.stats().entries, 1u);
  *offset = 7200;
  store.check_zone();
  EXPECT_EQ(store.stats().entries, 0u);
  // The row total has to fall together with the entries; otherwise later evictions would work from
  // a wrong sum.
  EXPECT_EQ(store.stats().total_rows, 0u);
}

TEST_F(ExtractStoreTest, ResultsThatMayNotBeKeptAreNeverStored) {
  struct Case {
    const char* name;
    std::string text;
    std::string file_name;
  };
  // Ten minutes ahead of the clock: the log is still being written by a machine whose clock runs
  // ahead; its rows are not final.
  const Case cases[] = {
      {"line from the future", claude_message("2026-03-15T12:10:00Z", "f", 10, 5), "session.jsonl"},
      {"not zstd data", k_line, "session.jsonl.zst"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the log of the previous case, whose file name may differ.
    std::filesystem::remove_all(m_dir / "logs");
    auto path = write_log(m_dir / "logs" / c.file_name, c.text);
    ExtractStore store(extract_folder(), fixed_time());
    // The second round must parse again, which shows that the first left nothing behind in memory
    // or on disk.
    for (int i = 0; i < 2; ++i) {
      auto log = open_log_file(path);
      ReadBudget budget(1ull << 40);
      ExtractOrigin origin{};
      SharedExtract extract = store.load_file_extract(LogProvider::claude, std::move(*log), budget, &origin);
      EXPECT_EQ(origin, ExtractOrigin::parsed);
      // The caller still gets an extract, marked partial, even though the store does not keep it.
      EXPECT_TRUE(extract->partial);
    }
    EXPECT_EQ(store.stats().entries, 0u);
    EXPECT_EQ(files_in_extract_folder(), 0u);
  }
}

TEST_F(ExtractStoreTest, OnlyARegularFileIsReadAsAnExtract) {
  write_log(log_path(), k_line);
  ExtractOrigin origin{};
  {
    ExtractStore store(extract_folder(), fixed_time());
    load(store, origin);
  }
  auto extract_path = extract_cache_path(extract_folder(), LogProvider::claude, log_path());
  auto moved = m_dir / "elsewhere.json";
  // The moved file remains a valid extract with the right stamp. If the load below parses the log,
  // the reason can only be that the name is now a symbolic link.
  std::filesystem::rename(extract_path, moved);
  std::filesystem::create_symlink(moved, extract_path);
  {
    // A new store for each step, since the earlier one would answer from memory and not look at
    // the file.
    ExtractStore store(extract_folder(), fixed_time());
    load(store, origin);
    EXPECT_EQ(origin, ExtractOrigin::parsed);
  }
  // Frees the name whether it is still the link or a file by now; remove on a link deletes the
  // link and not its target.
  std::filesystem::remove(extract_path);
  std::filesystem::create_directory(extract_path);
  ExtractStore store(extract_folder(), fixed_time());
  load(store, origin);
  EXPECT_EQ(origin, ExtractOrigin::parsed);
  EXPECT_TRUE(std::filesystem::is_directory(extract_path));  // left alone
}

TEST_F(ExtractStoreTest, ExtractFilesUpToSixteenMebibytesAreRead) {
  write_log(log_path(), k_line);
  auto log = open_log_file(log_path());
  LogStamp stamp{log->size, log->modified};
  ExtractStore store(extract_folder(), fixed_time());
  ReadBudget budget(1ull << 40);
  // Parses directly, so that the exact file text can be taken and padded without the store saving
  // an extract itself.
  FileExtract parsed = parse_log(LogProvider::claude, *log, budget, fixed_time());
  std::string text = *store.extract_file_text(parsed, stamp);
  auto extract_path = extract_cache_path(extract_folder(), LogProvider::claude, log_path());
  for (std::size_t size : {k_max_extract_file_bytes, k_max_extract_file_bytes + 1}) {
    SCOPED_TRACE(size);
    // White space after the object is allowed by the format, so both files hold the same valid
    // extract and differ by one byte of size.
    std::string padded = text + std::string(size - text.size(), ' ');
    testing::write_file(extract_path, padded);
    EXPECT_EQ(store.read_extract_file(LogProvider::claude, log_path(), stamp).has_value(),
              size == k_max_extract_file_bytes);
  }
}

TEST_F(ExtractStoreTest, LeavesATakenTemporaryNameAlone) {
  write_log(log_path(), k_line);
  auto extract_path = extract_cache_path(extract_folder(), LogProvider::claude, log_path());
  // The temporary name contains the process id, so the test can work out which name the store will
  // use in this process and occupy it first.
  auto temp = util::temp_path_with_pid(extract_path);
  EXPECT_EQ(temp.filename().string(), extract_path.stem().string() + ".tmp-" + std::to_string(::getpid()));
  testing::write_file(temp, "someone else's");
  ExtractOrigin origin{};
  ExtractStore store(extract_folder(), fixed_time());
  EXPECT_EQ(load(store, origin)->rows.size(), 1u);
  // Saving is given up when the temporary name is taken. The load still returns its row, and the
  // other file keeps its content.
  EXPECT_FALSE(std::filesystem::exists(extract_path));
  EXPECT_EQ(*util::read_file_capped(temp, 100), "someone else's");
  EXPECT_EQ(store.stats().entries, 1u);  // memory still serves it
}

TEST_F(ExtractStoreTest, ProvidersKeepSeparateExtractsOfOnePath) {
  write_log(log_path(), k_line);
  ExtractOrigin origin{};
  ExtractStore store(extract_folder(), fixed_time());
  load(store, origin, LogProvider::claude);
  // The same file is now read as a Codex log. It must be parsed again, because the entry and the
  // file from the first load belong to the other provider.
  load(store, origin, LogProvider::codex);
  EXPECT_EQ(origin, ExtractOrigin::parsed);
  EXPECT_EQ(store.stats().entries, 2u);
  EXPECT_EQ(files_in_extract_folder(), 2u);
}

TEST_F(ExtractStoreTest, KeysCompareComponentByComponent) {
  // Doubled separators, single dots and a trailing separator make no difference to the key.
  EXPECT_EQ(make_extract_key(LogProvider::codex, "/a//b/./c/"), make_extract_key(LogProvider::codex, "/a/b/c"));
  // A ".." component is kept as it is: if /a/b is a symbolic link, /a/b/../c may be another file
  // than /a/c.
  EXPECT_NE(make_extract_key(LogProvider::codex, "/a/b/../c"), make_extract_key(LogProvider::codex, "/a/c"));
  EXPECT_NE(make_extract_key(LogProvider::codex, "a/b"), make_extract_key(LogProvider::codex, "/a/b"));
  EXPECT_NE(make_extract_key(LogProvider::codex, "/a/b"), make_extract_key(LogProvider::claude, "/a/b"));
}

TEST_F(ExtractStoreTest, LogsFromBefore1970AreKeptOnlyInMemory) {
  // Five seconds before the epoch. No extract file appears for such a time, so after a restart the
  // log has to be parsed again.
  write_log(log_path(), k_line, -5'000);
  ExtractOrigin origin{};
  ExtractStore store(extract_folder(), fixed_time());
  load(store, origin);
  load(store, origin);
  EXPECT_EQ(origin, ExtractOrigin::memory);
  EXPECT_EQ(files_in_extract_folder(), 0u);
}

TEST_F(ExtractStoreTest, WithoutAFolderNothingTouchesTheDisk) {
  write_log(log_path(), k_line);
  ExtractOrigin origin{};
  // Without a folder the memory cache still works, so the second load needs no parsing.
  ExtractStore store(std::nullopt, fixed_time());
  load(store, origin);
  load(store, origin);
  EXPECT_EQ(origin, ExtractOrigin::memory);
  EXPECT_EQ(files_in_extract_folder(), 0u);
}

// The rows are default values; these tests use nothing but their number.
SharedExtract rows_of(std::size_t count) {
  auto extract = std::make_shared<FileExtract>();
  extract->rows.resize(count);
  return extract;
}

// Distinct numbers give distinct keys. No such log has to exist, as the extracts are handed to the
// store directly.
ExtractKey key(int n) { return make_extract_key(LogProvider::codex, "/logs/" + std::to_string(n) + ".jsonl"); }

TEST(ExtractCache, KeepsExtractsOfAtMost62500Rows) {
  ExtractStore store(std::nullopt, fixed_time());
  store.remember_extract(key(1), {}, rows_of(62'500));
  // One row over the limit: the extract is not kept, and the one already held stays.
  store.remember_extract(key(2), {}, rows_of(62'501));
  EXPECT_TRUE(store.holds(key(1)));
  EXPECT_FALSE(store.holds(key(2)));
  EXPECT_EQ(store.stats().total_rows, 62'500u);
  // A larger replacement drops the entry it replaces.
  store.remember_extract(key(1), {}, rows_of(62'501));
  EXPECT_EQ(store.stats().entries, 0u);
  EXPECT_EQ(store.stats().total_rows, 0u);
}

TEST(ExtractCache, EvictsTheLeastRecentlyUsedWhenRowsPassTheLimit) {
  ExtractStore store(std::nullopt, fixed_time());
  for (int i = 1; i <= 5; ++i) store.remember_extract(key(i), {}, rows_of(50'000));
  EXPECT_EQ(store.stats().total_rows, 250'000u);  // at the limit: nothing goes
  // Besides finding the entry, the lookup moves it to the recent end, so the order from oldest is
  // now 2, 3, 4, 5, 1.
  EXPECT_TRUE(store.find_in_memory(key(1), {}));  // 1 is now the most recently used
  store.remember_extract(key(6), {}, rows_of(1));
  // 250,001 rows: the oldest go until at most 187,500 remain.
  EXPECT_TRUE(store.holds(key(1)));
  // Dropping 2 leaves 200,001 rows, still above 187,500; dropping 3 leaves 150,001 and eviction
  // stops. Going well below the limit means that the next insertion does not evict again at once.
  EXPECT_FALSE(store.holds(key(2)));
  EXPECT_FALSE(store.holds(key(3)));
  EXPECT_TRUE(store.holds(key(4)));
  EXPECT_TRUE(store.holds(key(5)));
  EXPECT_TRUE(store.holds(key(6)));
  EXPECT_EQ(store.stats().total_rows, 150'001u);
}

TEST(ExtractCache, EvictsDownTo7500EntriesPast10000) {
  ExtractStore store(std::nullopt, fixed_time());
  // One row per entry keeps the row total far below 250,000, so the limit on entries is the one
  // that acts.
  for (int i = 0; i < 10'000; ++i) store.remember_extract(key(i), {}, rows_of(1));
  EXPECT_EQ(store.stats().entries, 10'000u);
  store.remember_extract(key(10'000), {}, rows_of(1));
  // The entry numbered 10,001 pushes out 2,501 others, since 10,001 - 2,501 = 7,500.
  EXPECT_EQ(store.stats().entries, 7'500u);
  EXPECT_FALSE(store.holds(key(0)));
  EXPECT_TRUE(store.holds(key(10'000)));
}

// The stamp must match in full: another length, or a difference in the second number of the time
// alone, is enough to get no result.
TEST(ExtractCache, AStaleEntryIsPassedOver) {
  ExtractStore store(std::nullopt, fixed_time());
  store.remember_extract(key(1), LogStamp{10, FileTime{5, 0}}, rows_of(1));
  EXPECT_TRUE(store.find_in_memory(key(1), LogStamp{10, FileTime{5, 0}}));
  EXPECT_FALSE(store.find_in_memory(key(1), LogStamp{11, FileTime{5, 0}}));
  EXPECT_FALSE(store.find_in_memory(key(1), LogStamp{10, FileTime{5, 1}}));
}

}  // namespace
}  // namespace tallyvane::history
