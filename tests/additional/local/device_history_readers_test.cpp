/*
 * Runs the readers that turn a tool's local history into day totals, using real files and SQLite
 * databases in temporary folders. A reader gets a folder and the local time, and returns either an
 * error sentence or totals with a partial flag, which says that some input was left out. The tests
 * flatten that result into an Outcome and compare it whole. Several of them also record files or
 * folders before a read and check afterwards that reading changed nothing. The last test checks
 * the start of the window that decides which rows are selected.
 */
#include "additional/local/device_history_readers.hpp"

#include <gtest/gtest.h>

#include "additional/local/local_fixtures.hpp"
#include "util/held_database.hpp"

namespace tallyvane::local {
namespace {

namespace fs = std::filesystem;
using testing::FakeClock;
using testing::FileRecord;
using testing::k_day_ms;
using testing::k_local_now;
using testing::TempDir;
using testing::TestDatabase;
using testing::utc_ms;
using testing::write_file;

constexpr std::string_view k_zcode_unreadable =
    "The local Zcode databases could not be read or have an unsupported usage schema.";

// A reader's result in comparable form. On failure the counts keep their zero defaults, so one
// equality check covers success and failure alike.
struct Outcome {
  std::string error;
  std::uint64_t total = 0;
  std::uint64_t records = 0;
  bool partial = false;
  bool operator==(const Outcome&) const = default;
};

// GoogleTest prints values through this operator, which makes a failed comparison readable.
std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  return out << "{error=\"" << o.error << "\" total=" << o.total << " records=" << o.records << " partial=" << o.partial
             << "}";
}

Outcome outcome(const DeviceHistoryResult& result) {
  if (!result) return Outcome{result.error()};
  return Outcome{"", result->totals.total, result->totals.records, result->partial};
}
Outcome failed(std::string_view sentence) { return Outcome{std::string(sentence)}; }

// Both objects are built on the first call and shared by the tests. The clock is declared first
// because the time is made from it.
const LocalTime& test_time() {
  static const FakeClock clock(k_local_now);
  static const LocalTime time = testing::local_time_at(clock);
  return time;
}

TEST(DeviceHistoryReaders, ReadTheirToolsFolders) {
  TempDir dir;
  const std::string xal =
      R"({"type":"provider_usage","version":1,"id":"r1","timestamp":"2024-03-15T10:00:00Z",)"
      R"("usage":{"totalInputTokens":100,"outputTokens":20,"cacheReadInputTokens":0,"cacheWriteInputTokens":0}})"
      "\n";
  const std::string pi = R"({"type":"usage","id":"u","timestamp":1710496800000,"usage":{"totalTokens":30}})"
                         "\n";
  const std::string muse =
      R"({"payload_type":"runtime.session","recorded_at":1710496800000000,"sequence":1,)"
      R"("payload":{"event":{"kind":"model_completed","model":"m","usage":{"input_tokens":4,"output_tokens":3}}}})"
      "\n";
  // The same line twice: the second has an id already seen, so the result is 100 + 20 = 120 tokens
  // in one record. A repeat does not make the result partial.
  write_file(dir / "xal/usage/2024-03.jsonl", xal + xal);
  // The line that is not JSON is passed over and sets partial, while the 30 tokens of the good
  // line are kept.
  write_file(dir / "pi/sessions/project/one.jsonl", pi + "not json\n");
  write_file(dir / "share/muse/sessions/a/b/s.jsonl", muse);
  const FileRecord before = FileRecord::of(dir / "xal/usage/2024-03.jsonl");

  EXPECT_EQ(outcome(read_xal_usage(dir / "xal", test_time())), (Outcome{"", 120, 1, false}));
  EXPECT_EQ(outcome(read_pi_usage(dir / "pi", test_time())), (Outcome{"", 30, 1, true}));
  EXPECT_EQ(outcome(read_muse_usage(dir / "share", test_time())), (Outcome{"", 7, 1, false}));
  before.expect_unchanged(dir / "xal/usage/2024-03.jsonl");

  EXPECT_EQ(outcome(read_xal_usage(dir / "pi", test_time())),
            failed("No readable local usage directory was found. Open the provider and record some usage first."));
  EXPECT_EQ(outcome(read_pi_usage(dir / "xal", test_time())), failed("The local session directory could not be read."));
  // Here the usage folder exists but holds no file with a supported name, which gives a different
  // sentence from a missing folder.
  write_file(dir / "only-pipe/usage/x.jsonl.part", "");
  EXPECT_EQ(outcome(read_xal_usage(dir / "only-pipe", test_time())),
            failed("No supported local usage files were found. Open the provider and record some usage first."));
}

// A zcode database with its usage table and the given rows (started_at, input, output, cache read,
// cache creation), written as SQL values.
fs::path make_zcode_database(const fs::path& path, const std::vector<std::string>& rows, bool wal = false) {
  TestDatabase db(path);
  // The journal mode is stored in the database file, so later connections find it in
  // write-ahead-log mode too.
  if (wal) db.exec("PRAGMA journal_mode=WAL");
  db.exec(
      "CREATE TABLE model_usage (id INTEGER PRIMARY KEY, started_at INTEGER, input_tokens INTEGER, output_tokens "
      "INTEGER, cache_read_input_tokens INTEGER, cache_creation_input_tokens INTEGER)");
  // One transaction for all rows; otherwise SQLite would commit after each insert, which is very
  // slow for the tests with 60,000 rows.
  db.exec("BEGIN");
  for (const std::string& row : rows) {
    // The row is pasted in as SQL text, so that a case can pass NULL, a quoted string or a real
    // number where a count belongs.
    db.exec(
        "INSERT INTO model_usage (started_at, input_tokens, output_tokens, cache_read_input_tokens, "
        "cache_creation_input_tokens) VALUES (" +
        row + ")");
  }
  db.exec("COMMIT");
  return path;
}

// Puts the time before the four counts: row(5, "1,2,0,0") gives "5,1,2,0,0".
std::string row(std::int64_t started_at, std::string_view counts) {
  return std::to_string(started_at) + "," + std::string(counts);
}

TEST(ZcodeUsage, SumsValidRowsOfEveryDatabase) {
  const std::int64_t t = k_local_now - 1000;
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    Outcome expected;
  };
  // Cache counts are part of the input and are not added: 10 + 5 + 1 + 1 = 17. When they exceed
  // it, as 8 + 3 = 11 does against 10, the row is left out and partial is set. An INTEGER column
  // in SQLite still stores '10 tokens' as text and 10.5 as a real, so the reader has to check the
  // type of each value. Rows before the window are not a loss and leave partial unset.
  const Case cases[] = {
      {"input and output", {row(t, "10,5,3,2"), row(t - k_day_ms, "1,1,0,0")}, {"", 17, 2, false}},
      {"cache above input", {row(t, "10,5,8,3"), row(t, "1,1,0,0")}, {"", 2, 1, true}},
      {"a negative count", {row(t, "-1,5,0,0")}, {"", 0, 0, true}},
      {"a count as text", {row(t, "'10 tokens',5,0,0")}, {"", 0, 0, true}},
      {"a real number", {row(t, "10.5,5,0,0")}, {"", 0, 0, true}},
      {"a null count", {row(t, "NULL,5,0,0")}, {"", 0, 0, true}},
      {"the sum reaches 2^53", {row(t, "9007199254740991,1,0,0")}, {"", 0, 0, true}},
      {"a future row", {row(k_local_now + 1, "1,1,0,0")}, {"", 0, 0, true}},
      {"rows before the window are not selected", {row(utc_ms(2024, 2, 14, 21, 59, 59), "1,1,0,0")}, {"", 0, 0, false}},
      {"the window's first instant", {row(utc_ms(2024, 2, 14, 22), "1,1,0,0")}, {"", 2, 1, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    make_zcode_database(dir / "cli/db/usage.sqlite", c.rows);
    EXPECT_EQ(outcome(read_zcode_usage(dir.path(), test_time())), c.expected);
  }
}

TEST(ZcodeUsage, PassesOverDatabasesItCannotReadAndFailsWithoutAny) {
  TempDir dir;
  const fs::path folder = dir / "cli/db";
  write_file(folder / "a-broken.sqlite", "this is not a database, only some text that is long enough to have a header");
  // Despite its name, this database has the expected table, only without rows. It is the one
  // readable file here, and enough to turn failure into an empty, partial result.
  make_zcode_database(folder / "other-schema.sqlite", {});
  TestDatabase(folder / "no-table.sqlite").exec("CREATE TABLE unrelated (x INTEGER)");
  EXPECT_EQ(outcome(read_zcode_usage(dir.path(), test_time())),
            (Outcome{"", 0, 0, true}));  // other-schema has the table

  // Now just the broken file and the one without the table remain, so there is nothing to report
  // and the read fails.
  fs::remove(folder / "other-schema.sqlite");
  EXPECT_EQ(outcome(read_zcode_usage(dir.path(), test_time())), failed(k_zcode_unreadable));

  make_zcode_database(folder / "good.sqlite", {row(k_local_now, "3,4,0,0")});
  EXPECT_EQ(outcome(read_zcode_usage(dir.path(), test_time())), (Outcome{"", 7, 1, true}));

  EXPECT_EQ(outcome(read_zcode_usage(dir / "missing", test_time())),
            failed("No readable local usage directory was found. Open the provider and record some usage first."));
}

TEST(ZcodeUsage, TakesAtMostOneHundredThousandRowsInAll) {
  TempDir dir;
  // With one token per row, the total also tells how many rows were taken.
  std::vector<std::string> rows(60'000, row(k_local_now - 1000, "1,0,0,0"));
  make_zcode_database(dir / "cli/db/a.sqlite", rows);
  EXPECT_EQ(outcome(read_zcode_usage(dir.path(), test_time())), (Outcome{"", 60'000, 60'000, false}));
  // Two times 60,000 rows is 120,000, so the limit must span the databases: 100,000 are taken and
  // the result is partial.
  make_zcode_database(dir / "cli/db/b.sqlite", rows);
  EXPECT_EQ(outcome(read_zcode_usage(dir.path(), test_time())), (Outcome{"", 100'000, 100'000, true}));
  // The rows of one database: 100,000 pass, the 100,001st is over the limit.
  fs::remove(dir / "cli/db/b.sqlite");
  // 60,000 + 40,000 meets the limit exactly, and nothing is left out.
  rows.resize(40'000);
  make_zcode_database(dir / "cli/db/b.sqlite", rows);
  EXPECT_EQ(outcome(read_zcode_usage(dir.path(), test_time())), (Outcome{"", 100'000, 100'000, false}));
}

TEST(ZcodeUsage, LeavesTheDatabasesAsTheyWere) {
  TempDir dir;
  const fs::path rollback = make_zcode_database(dir / "cli/db/a.sqlite", {row(k_local_now, "1,1,0,0")});
  // A closed database in write-ahead-log mode has no side files; reading must not create them.
  const fs::path wal = make_zcode_database(dir / "cli/db/b.sqlite", {row(k_local_now, "2,2,0,0")}, /*wal=*/true);
  // Makes sure the setup holds: a log file present before the read would make the check of the
  // folder below meaningless.
  ASSERT_FALSE(fs::exists(wal.string() + "-wal"));
  const FileRecord rollback_before = FileRecord::of(rollback);
  const FileRecord wal_before = FileRecord::of(wal);

  EXPECT_EQ(outcome(read_zcode_usage(dir.path(), test_time())), (Outcome{"", 6, 2, false}));
  rollback_before.expect_unchanged(rollback);
  wal_before.expect_unchanged(wal);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir / "cli/db")) names.push_back(entry.path().filename());
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"a.sqlite", "b.sqlite"}));
}

TEST(ZcodeUsage, ReadsTheLatestRowsOfADatabaseZcodeHoldsOpenAndChangesNothingOfIt) {
  TempDir dir;
  testing::HeldDatabase zcode(dir / "cli/db/usage.sqlite");
  zcode.exec(
      "CREATE TABLE model_usage (id INTEGER PRIMARY KEY, started_at INTEGER, input_tokens INTEGER, output_tokens "
      "INTEGER, cache_read_input_tokens INTEGER, cache_creation_input_tokens INTEGER)");
  const auto insert = [&](std::int64_t started_at, std::string_view counts) {
    zcode.exec(
        "INSERT INTO model_usage (started_at, input_tokens, output_tokens, cache_read_input_tokens, "
        "cache_creation_input_tokens) VALUES (" +
        row(started_at, counts) + ")");
  };
  insert(k_local_now - 2000, "10,5,0,0");
  // In write-ahead-log mode a checkpoint copies committed pages into the main file. The row
  // inserted next is then in the log alone, so the expected 15 + 3 = 18 needs both places to be
  // read.
  zcode.exec("PRAGMA wal_checkpoint(PASSIVE)");
  insert(k_local_now - 1000, "1,2,0,0");
  // The record covers the whole folder, so side files next to the database are compared as well.
  const testing::FolderRecord before = testing::FolderRecord::of(dir / "cli/db");
  EXPECT_EQ(outcome(read_zcode_usage(dir.path(), test_time())), (Outcome{"", 18, 2, false}));
  before.expect_unchanged(dir / "cli/db");

  // A write under way is not seen; its commit is.
  zcode.exec("BEGIN IMMEDIATE");
  insert(k_local_now - 500, "100,0,0,0");
  const testing::FolderRecord writing = testing::FolderRecord::of(dir / "cli/db");
  EXPECT_EQ(outcome(read_zcode_usage(dir.path(), test_time())), (Outcome{"", 18, 2, false}));
  writing.expect_unchanged(dir / "cli/db");
  zcode.exec("COMMIT");
  // The same row now counts: 18 + 100 = 118 in three records.
  EXPECT_EQ(outcome(read_zcode_usage(dir.path(), test_time())), (Outcome{"", 118, 3, false}));
}

TEST(ZcodeUsage, GivesUpOnADatabaseLockedPastTheBusyTimeOut) {
  TempDir dir;
  const fs::path path = make_zcode_database(dir / "cli/db/a.sqlite", {row(k_local_now, "1,1,0,0")});
  TestDatabase holder(path);
  // The database uses a rollback journal, where an exclusive transaction keeps readers out; in
  // write-ahead-log mode they could still read. As it is the sole database, the whole read fails
  // until the lock is released.
  holder.exec("BEGIN EXCLUSIVE");
  EXPECT_EQ(outcome(read_zcode_usage(dir.path(), test_time())), failed(k_zcode_unreadable));
  holder.exec("COMMIT");
  EXPECT_EQ(outcome(read_zcode_usage(dir.path(), test_time())), (Outcome{"", 2, 1, false}));
}

TEST(LocalWindowStart, IsTheFirstLocalInstantTwentyNineDaysBack) {
  const FakeClock clock(k_local_now);  // 2024-03-15; the window opens on 2024-02-15
  struct Case {
    const char* name;
    util::UtcOffsetLookup zone;
    std::int64_t expected;
  };
  // In seconds, because the zone lookups below are asked with epoch seconds.
  const std::int64_t midnight_utc_s = utc_ms(2024, 2, 15) / 1000;
  // Where midnight comes twice, the earlier one counts: 00:00 at UTC+1 is 23:00 UTC on the 14th.
  // Where it is skipped, the expected result is 0 and not the first instant after the jump.
  const Case cases[] = {
      {"UTC+2", testing::fixed_zone(7'200), utc_ms(2024, 2, 14, 22)},
      {"UTC-5", testing::fixed_zone(-18'000), utc_ms(2024, 2, 15, 5)},
      // Clocks go back from 01:00 to 00:00 local (UTC+1 → UTC+0) at 00:00 UTC: midnight comes twice.
      {"a midnight that repeats", [midnight_utc_s](std::int64_t s) { return s < midnight_utc_s ? 3'600 : 0; },
       utc_ms(2024, 2, 14, 23)},
      // Clocks jump from 00:00 to 01:00 local at 00:00 UTC (UTC+0 → UTC+1): no local midnight.
      {"a midnight that is skipped", [midnight_utc_s](std::int64_t s) { return s < midnight_utc_s ? 0 : 3'600; }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(local_window_start_ms(LocalTime{clock.clock(), c.zone}), c.expected);
  }
}

}  // namespace
}  // namespace tallyvane::local
