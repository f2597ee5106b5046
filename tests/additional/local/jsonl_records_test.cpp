/*
 * Tests the reading of usage records from JSON Lines files: counting per key, the partial mark,
 * and the limits on line length, bytes read and keys held. Text goes from record() into temporary
 * files, then through read(), which calls read_jsonl_records with parse_test_line as its line
 * parser and a fixed clock. The recurring distinction is between an error, which needs that no
 * file could be opened, and a partial reading, which keeps the total of what was usable.
 */
#include "additional/local/jsonl_records.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include <fmt/format.h>

#include "additional/local/local_fixtures.hpp"
#include "util/json_read.hpp"

namespace tallyvane::local {
namespace {

namespace fs = std::filesystem;
using testing::FakeClock;
using testing::k_local_now;
using testing::TempDir;
using testing::write_file;

// Lines of the test format: {"key": ..., "ts": ..., "tokens": ...}; {"reject": true} rejects the
// line, any other object yields nothing.
std::expected<std::vector<LocalUsageRecord>, LineRejected> parse_test_line(const nlohmann::json& line) {
  // The mere presence of the member rejects the line; its value is not looked at. A line with a
  // key must also carry ts and tokens, because at() throws when a member is absent.
  if (util::find_member(&line, "reject")) return std::unexpected(LineRejected{});
  const std::string* key = util::find_string_member(&line, "key");
  if (key == nullptr) return std::vector<LocalUsageRecord>{};
  return std::vector<LocalUsageRecord>{
      {*key, line.at("ts").get<std::int64_t>(), line.at("tokens").get<std::uint64_t>()}};
}

// The key is inserted without escaping, so it must not contain quotes or backslashes. The line
// feed is part of the result, and callers count on it when they join records or measure them.
std::string record(std::string_view key, std::int64_t ts, std::uint64_t tokens) {
  return "{\"key\":\"" + std::string(key) + "\",\"ts\":" + std::to_string(ts) +
         ",\"tokens\":" + std::to_string(tokens) + "}\n";
}

// On failure only error is filled and the counts stay zero, so a test has to look at error before
// it trusts a total of 0.
struct Read {
  std::string error;
  std::uint64_t total = 0;
  std::uint64_t records = 0;
  bool partial = false;
};

Read read(const std::vector<fs::path>& files) {
  const FakeClock clock(k_local_now);
  auto result = read_jsonl_records(files, parse_test_line, testing::local_time_at(clock));
  if (!result) return Read{result.error()};
  return Read{"", result->totals.total, result->totals.records, result->partial};
}

void expect_read(const Read& actual, std::uint64_t total, bool partial) {
  EXPECT_EQ(actual.error, "");
  EXPECT_EQ(actual.total, total);
  EXPECT_EQ(actual.partial, partial);
}

TEST(JsonlRecords, CountsEachKeyOnceWithItsLargestCount) {
  const std::int64_t t = k_local_now - 1000;
  struct Case {
    const char* name;
    std::string lines;
    std::uint64_t total;
    bool partial;
  };
  // A repeated key counts with its largest value when the time agrees, so 100 then 150 gives 150
  // and not 250. With another time the repeat is dropped and the reading is partial. Broken,
  // rejected and future lines also make it partial, but the good lines around them still count. In
  // the case without a final line feed, the record stamped 1, in January 1970, adds nothing and
  // does not make the reading partial.
  const Case cases[] = {
      {"growth is added", record("a", t, 100) + record("a", t, 150), 150, false},
      {"a smaller repeat adds nothing", record("a", t, 150) + record("a", t, 100), 150, false},
      {"another time drops the repeat", record("a", t, 100) + record("a", t - 1, 150), 100, true},
      {"distinct keys add up", record("a", t, 1) + record("b", t, 2), 3, false},
      {"blank lines pass", " \t\r\n\n\f\n" + record("a", t, 4) + "   ", 4, false},
      {"a broken line is partial", "{\n" + record("a", t, 4), 4, true},
      {"a repeated member is partial",
       R"({"key":"a","key":"b","ts":1,"tokens":1})"
       "\n" +
           record("c", t, 4),
       4, true},
      {"a rejected line is partial", "{\"reject\":true}\n" + record("a", t, 4), 4, true},
      {"other lines pass", "{\"type\":\"other\"}\n[1,2]\n" + record("a", t, 4), 4, false},
      {"a future record is partial", record("a", k_local_now + 1, 9) + record("b", t, 4), 4, true},
      {"a failed first count is retried", record("a", k_local_now + 1, 9) + record("a", k_local_now + 1, 9), 0, true},
      {"no line feed at the end", record("a", t, 4) + R"({"key":"b","ts":1,"tokens":2})", 4, false},
      {"a cut-off last line is partial", record("a", t, 4) + R"({"key":"b","ts":)", 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "usage.jsonl", c.lines);
    expect_read(read({dir / "usage.jsonl"}), c.total, c.partial);
  }
}

TEST(JsonlRecords, DeduplicatesAcrossFiles) {
  TempDir dir;
  write_file(dir / "a.jsonl", record("same", k_local_now - 5, 300));
  // The key grows from 300 to 450 across the files, and the other key adds 1, giving 451; separate
  // counting per file would give 751.
  write_file(dir / "b.jsonl", record("same", k_local_now - 5, 450) + record("other", k_local_now - 5, 1));
  expect_read(read({dir / "a.jsonl", dir / "b.jsonl"}), 451, false);
}

TEST(JsonlRecords, TakesLinesOfAtMostOneMebibyte) {
  const std::int64_t t = k_local_now - 1000;
  // {"key":"a","ts":...,"tokens":1} padded with blanks before its line feed.
  auto padded_record = [&](std::size_t length) {
    std::string line = record("a", t, 1);
    line.pop_back();
    // One byte is held back for the line feed, so length covers the whole line including its end.
    // It must exceed the length of the bare record, or the unsigned subtraction would wrap round.
    line.append(length - line.size() - 1, ' ');
    return line + "\n";
  };
  TempDir dir;
  write_file(dir / "exact.jsonl", padded_record(k_jsonl_line_bytes) + record("b", t, 2));
  expect_read(read({dir / "exact.jsonl"}), 3, false);
  // One byte over the limit drops the first record, worth 1, but reading resumes after its line
  // feed and still finds the 2 of the next line.
  write_file(dir / "over.jsonl", padded_record(k_jsonl_line_bytes + 1) + record("b", t, 2));
  expect_read(read({dir / "over.jsonl"}), 2, true);
  // Far longer than the read buffer, and without a line feed at the end of the file.
  std::string unended = padded_record(3 * k_jsonl_line_bytes);
  unended.pop_back();
  write_file(dir / "unended.jsonl", record("b", t, 2) + unended);
  expect_read(read({dir / "unended.jsonl"}), 2, true);
}

TEST(JsonlRecords, FailsOnlyWhenNoFileOpens) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe.jsonl").c_str(), 0600), 0);  // refused at once, never waited on
  fs::create_directory(dir / "folder.jsonl");
  // The link points to a file with a valid record, so its refusal is due to being a link and not
  // to its content.
  fs::create_symlink(dir / "target.jsonl", dir / "link.jsonl");
  write_file(dir / "target.jsonl", record("a", k_local_now, 1));
  const std::vector<fs::path> unopenable = {dir / "missing.jsonl", dir / "pipe.jsonl", dir / "folder.jsonl",
                                            dir / "link.jsonl"};
  EXPECT_EQ(read(unopenable).error, "No local usage files could be read.");

  write_file(dir / "empty.jsonl", "");
  auto with_empty = unopenable;
  with_empty.push_back(dir / "empty.jsonl");
  // One file that opens, even an empty one, turns the error into a reading; the four that failed
  // leave it partial.
  const Read empty = read(with_empty);
  expect_read(empty, 0, true);
  EXPECT_EQ(empty.records, 0u);
}

TEST(JsonlRecords, StopsWhenTheReadBudgetIsSpent) {
  TempDir dir;
  // 64 lines of 1 MiB of blanks are exactly the budget; blank lines are not parsed.
  {
    std::ofstream out(dir / "a-blank.jsonl", std::ios::binary);
    const std::string blank = std::string(k_jsonl_line_bytes - 1, ' ') + "\n";
    for (int i = 0; i < 63; ++i) out << blank;
    const std::string first = record("first", k_local_now, 5);
    // The blanks come before the record, so it ends on the last byte of the budget. A total of 5
    // therefore proves that the budget was used to its very end.
    out << std::string(k_jsonl_line_bytes - first.size(), ' ') << first;
  }
  write_file(dir / "b-more.jsonl", record("later", k_local_now, 7));
  expect_read(read({dir / "a-blank.jsonl"}), 5, false);
  // The budget is spent exactly; the file after it is never opened, so the reading is partial.
  expect_read(read({dir / "a-blank.jsonl", dir / "b-more.jsonl"}), 5, true);
  // One byte more in the same file: its last line no longer fits.
  {
    std::ofstream out(dir / "a-blank.jsonl", std::ios::binary | std::ios::app);
    // If this record were counted the total would be 16. The enclosing block closes the stream, so
    // the bytes are on disk before the file is read.
    out << record("x", k_local_now, 11);
  }
  expect_read(read({dir / "a-blank.jsonl"}), 5, true);
}

TEST(JsonlRecords, HoldsAtMostOneHundredThousandKeys) {
  TempDir dir;
  std::string lines;
  // With one token per key, the total equals the number of keys counted.
  for (std::size_t i = 0; i < k_jsonl_record_keys; ++i) lines += record(fmt::format("k{}", i), k_local_now, 1);
  write_file(dir / "full.jsonl", lines);
  expect_read(read({dir / "full.jsonl"}), k_jsonl_record_keys, false);
  // Any further line stops the reading, even one that repeats a known key.
  write_file(dir / "more.jsonl", record("k0", k_local_now, 5));
  // Counting the repeated k0 would raise its value from 1 to 5 and the total by 4, so the
  // unchanged total shows that the line was not applied.
  expect_read(read({dir / "full.jsonl", dir / "more.jsonl"}), k_jsonl_record_keys, true);
}

}  // namespace
}  // namespace tallyvane::local
