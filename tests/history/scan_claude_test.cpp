/*
 * Tests which lines of a Claude log become usage rows and how repeated lines of one message fold
 * together. The logs are built as text with the fixture's helpers and run through scan_text, and
 * the extracted rows are compared by position, so the order in which messages first appear
 * matters. A message is told apart by its id and the local day, which makes the zone given to the
 * scan part of the result. The tests share no state.
 */
#include <gtest/gtest.h>

#include <vector>

#include "log_fixture.hpp"

namespace tallyvane::history {
namespace {

using testing::claude_line;
using testing::claude_usage;
using testing::scan_text;

// The part of a row that the table test compares. Counters other than the total are left to
// MergeReplacesAllCountersOfTheRow.
struct Expected {
  std::string model;
  std::string id;  // empty: no key
  util::CalendarDate date;
  std::uint64_t total;
  bool fast;
};

// In the first case the totals are 15, 60 and 30: 60 replaces 15, 30 leaves 60 standing, the model
// stays the first one seen, and fast, once set, is not cleared by the third line. Two lines on
// either side of midnight stay two rows, of 2 and 3 tokens.
TEST(ScanClaudeLog, MergesLinesOfOneMessageOnOneLocalDay) {
  // Refused at 200 bytes, as an id and as a model; substr(1) gives the longest id that is
  // accepted. A refused id costs the row its key and a refused model becomes "Unknown model", but
  // the tokens count in both cases.
  const std::string id200 = std::string(200, 'i');
  struct Case {
    const char* name;
    std::string log;
    std::vector<Expected> rows;
  };
  const std::vector<Case> cases = {
      {"same id, same day: first model, largest total, fast from either",
       claude_line("2026-03-15T08:00:00Z", R"("id":"msg_1","model":"claude-sonnet-4-5",)" + claude_usage(10, 5)) +
           claude_line("2026-03-15T08:00:01Z",
                       R"("id":"msg_1","model":"claude-opus-4-8",)" + claude_usage(10, 50, R"(,"speed":"fast")")) +
           claude_line("2026-03-15T08:00:02Z", R"("id":"msg_1","model":"claude-opus-4-8",)" + claude_usage(10, 20)),
       {{"claude-sonnet-4-5", "msg_1", {2026, 3, 15}, 60, true}}},
      {"same id on two local days",
       claude_line("2026-03-14T23:59:00Z", R"("id":"msg_1","model":"m",)" + claude_usage(1, 1)) +
           claude_line("2026-03-15T00:01:00Z", R"("id":"msg_1","model":"m",)" + claude_usage(1, 2)),
       {{"m", "msg_1", {2026, 3, 14}, 2, false}, {"m", "msg_1", {2026, 3, 15}, 3, false}}},
      {"no id, an empty id or a 200-byte id: rows without key, never merged",
       claude_line("2026-03-15T08:00:00Z", R"("model":"m",)" + claude_usage(1, 1)) +
           claude_line("2026-03-15T08:00:00Z", R"("id":"","model":"m",)" + claude_usage(1, 1)) +
           claude_line("2026-03-15T08:00:00Z", "\"id\":\"" + id200 + "\",\"model\":\"m\"," + claude_usage(1, 1)) +
           claude_line("2026-03-15T08:00:00Z", "\"id\":\"" + id200 + "\",\"model\":\"m\"," + claude_usage(1, 1)),
       {{"m", "", {2026, 3, 15}, 2, false},
        {"m", "", {2026, 3, 15}, 2, false},
        {"m", "", {2026, 3, 15}, 2, false},
        {"m", "", {2026, 3, 15}, 2, false}}},
      {"a 199-byte id is a key",
       claude_line("2026-03-15T08:00:00Z", "\"id\":\"" + id200.substr(1) + "\",\"model\":\"m\"," + claude_usage(1, 1)),
       {{"m", id200.substr(1), {2026, 3, 15}, 2, false}}},
      {"model rules: <synthetic>, empty, not a string, 200 bytes",
       claude_line("2026-03-15T08:00:00Z", R"("id":"a","model":"<synthetic>",)" + claude_usage(1, 1)) +
           claude_line("2026-03-15T08:00:00Z", R"("id":"b","model":"",)" + claude_usage(1, 1)) +
           claude_line("2026-03-15T08:00:00Z", R"("id":"c","model":["x"],)" + claude_usage(1, 1)) +
           claude_line("2026-03-15T08:00:00Z", "\"id\":\"d\",\"model\":\"" + id200 + "\"," + claude_usage(1, 1)),
       {{"Unknown model", "a", {2026, 3, 15}, 2, false},
        {"Unknown model", "b", {2026, 3, 15}, 2, false},
        {"Unknown model", "c", {2026, 3, 15}, 2, false},
        {"Unknown model", "d", {2026, 3, 15}, 2, false}}},
      {"zero usage makes no row and does not open a merge",
       claude_line("2026-03-15T08:00:00Z", R"("id":"z","model":"first",)" + claude_usage(0, 0)) +
           claude_line("2026-03-15T08:00:01Z", R"("id":"z","model":"second",)" + claude_usage(3, 0)),
       {{"second", "z", {2026, 3, 15}, 3, false}}},
      {"only assistant lines count",
       claude_line("2026-03-15T08:00:00Z", R"("id":"u","model":"m",)" + claude_usage(5, 5), "user") +
           R"({"type":"assistant","message":{"usage":"none"},"timestamp":"2026-03-15T08:00:00Z"})" "\n",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileExtract extract = scan_text(c.log, LogProvider::claude);
    ASSERT_EQ(extract.rows.size(), c.rows.size());
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      SCOPED_TRACE(i);
      const StoredUsage& row = extract.rows[i];
      EXPECT_EQ(*row.model, c.rows[i].model);
      if (c.rows[i].id.empty()) {
        EXPECT_FALSE(row.key);
      } else {
        ASSERT_TRUE(row.key);
        EXPECT_EQ(std::get<ClaudeKey>(*row.key).message_id, c.rows[i].id);
      }
      EXPECT_EQ(row.date, c.rows[i].date);
      EXPECT_EQ(row.tokens.total_tokens, c.rows[i].total);
      EXPECT_EQ(row.fast, c.rows[i].fast);
    }
    // Holds for all cases: a missing key, an unknown model, zero usage or a line of another type
    // is no loss.
    EXPECT_FALSE(extract.partial);
    EXPECT_TRUE(extract.cacheable);
  }
}

TEST(ScanClaudeLog, MergeReplacesAllCountersOfTheRow) {
  FileExtract extract = scan_text(
      claude_line("2026-03-15T08:00:00Z",
                  R"("id":"m1","model":"x",)" +
                      claude_usage(1, 1, R"(,"cache_read_input_tokens":5,"cache_creation_input_tokens":9,"cache_creation":{"ephemeral_1h_input_tokens":9})")) +
          claude_line("2026-03-15T08:00:01Z",
                      R"("id":"m1","model":"x",)" +
                          claude_usage(2, 40, R"(,"cache_read_input_tokens":3,"cache_creation_input_tokens":4,"cache_creation":{"ephemeral_1h_input_tokens":1})")),
      LogProvider::claude);
  ASSERT_EQ(extract.rows.size(), 1u);
  // The totals are 16 for the first line (1 + 5 + 9 + 1) and 49 for the second (2 + 3 + 4 + 40),
  // so the second wins as a whole. Input is stored with both cache counters included, 2 + 3 + 4 =
  // 9. Cached falls from 5 to 3 and hour writes from 9 to 1; taking the larger of each counter
  // would mix two states of the message.
  EXPECT_EQ(extract.rows[0].tokens, (Tokens{9, 3, 4, 40, 49}));
  EXPECT_EQ(extract.rows[0].hour_writes, 1u);
}

// The offset in the second timestamp fixes only the instant, 22:30 UTC on the 14th. The row's day
// comes from the zone given to the scan, here in seconds east of UTC.
TEST(ScanClaudeLog, LocalDateFollowsTheZone) {
  std::string log = claude_line("2026-03-14T21:30:00Z", R"("id":"a","model":"m",)" + claude_usage(1, 1)) +
                    claude_line("2026-03-15T00:30:00+02:00", R"("id":"a","model":"m",)" + claude_usage(1, 5));
  FileExtract utc = scan_text(log, LogProvider::claude);
  ASSERT_EQ(utc.rows.size(), 1u);  // both on 14 March
  EXPECT_EQ(utc.rows[0].tokens.total_tokens, 6u);
  FileExtract east = scan_text(log, LogProvider::claude, testing::fixed_time(2 * 3600));
  ASSERT_EQ(east.rows.size(), 2u);  // 23:30 on the 14th and 00:30 on the 15th
  EXPECT_EQ(east.rows[0].date, (util::CalendarDate{2026, 3, 14}));
  EXPECT_EQ(east.rows[1].date, (util::CalendarDate{2026, 3, 15}));
}

TEST(ScanClaudeLog, CostStateMakesTheResultPartialButCacheable) {
  FileExtract extract =
      scan_text(R"({"type":"cost-state","costUSD":1.5})" "\n" +
                    claude_line("2026-03-15T08:00:00Z", R"("id":"a","model":"m",)" + claude_usage(1, 1)),
                LogProvider::claude);
  // The cost-state line makes no row itself and does not stop the scan, so the usage after it is
  // still read.
  EXPECT_EQ(extract.rows.size(), 1u);
  EXPECT_TRUE(extract.partial);
  EXPECT_TRUE(extract.cacheable);
  // A Codex log knows no cost-state.
  EXPECT_FALSE(scan_text(R"({"type":"cost-state"})" "\n", LogProvider::codex).partial);
}

TEST(ScanClaudeLog, RowBoundStopsReading) {
  std::string log;
  // Without an id the copies never merge, so each makes a row of its own; with one they would fold
  // into a single row and never reach the bound.
  const std::string line = claude_line("2026-03-15T08:00:00Z", R"("model":"m",)" + claude_usage(1, 1));
  log.reserve(line.size() * (k_max_rows_per_file + 1) + 200);
  for (std::size_t i = 0; i < k_max_rows_per_file; ++i) log += line;
  // The next line with a valid timestamp stops the scan, even one that would make no row.
  log += claude_line("2026-03-15T08:00:00Z", R"("model":"m",)" + claude_usage(0, 0));
  log += R"({"type":"cost-state"})" "\n";
  FileExtract extract = scan_text(log, LogProvider::claude);
  EXPECT_EQ(extract.rows.size(), k_max_rows_per_file);
  EXPECT_TRUE(extract.partial);
  EXPECT_TRUE(extract.cacheable);

  // The log cut right after the last row that fits: reaching the bound is no loss by itself, only
  // going on past it.
  FileExtract full = scan_text(log.substr(0, line.size() * k_max_rows_per_file), LogProvider::claude);
  EXPECT_EQ(full.rows.size(), k_max_rows_per_file);
  EXPECT_FALSE(full.partial);
}

}  // namespace
}  // namespace tallyvane::history
