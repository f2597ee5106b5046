// The scan's behaviour at its bounds and on bad input: line length, future timestamps, the read
// budget, read errors, chunked reads and content that is not usable JSON.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "history/log_lines.hpp"
#include "log_fixture.hpp"

namespace tallyvane::history {
namespace {

using testing::claude_line;
using testing::claude_usage;
using testing::codex_token_count;
using testing::scan_text;

// Hands out at most `chunk` bytes per read; fails instead of giving byte `fail_at` (if set), and
// reports an interruption before every read when asked to.
class ScriptedSource final : public ByteSource {
 public:
  // The bytes are viewed, not copied, so the caller's string has to outlive the source. The chunk
  // must be above zero, or a read would look like the end of the file. A fail_at past the end
  // never takes effect.
  ScriptedSource(std::string_view bytes, std::size_t chunk, std::optional<std::size_t> fail_at = std::nullopt,
                 bool interrupt = false)
      : m_bytes(bytes), m_chunk(chunk), m_fail_at(fail_at), m_interrupt(interrupt) {}

  SourceRead read(std::span<char> into) override {
    // The flag flips on each call, so reads alternate: interrupted, delivered, interrupted again.
    // An interruption does not move the position, so a caller that retries loses nothing.
    if (m_interrupt && (m_interrupted = !m_interrupted)) return SourceRead::interrupted();
    if (m_fail_at && m_pos >= *m_fail_at) return SourceRead::failed();
    std::size_t n = std::min({into.size(), m_chunk, m_bytes.size() - m_pos});
    // Cuts the chunk short of the failing byte, so the bytes before it are still delivered and the
    // error comes with a later read. The difference cannot wrap or be zero, as the check above has
    // already dealt with positions at or past fail_at.
    if (m_fail_at) n = std::min(n, *m_fail_at - m_pos);
    if (n == 0) return SourceRead::ended();
    std::memcpy(into.data(), m_bytes.data() + m_pos, n);
    m_pos += n;
    return SourceRead::got(n);
  }

 private:
  std::string_view m_bytes;
  std::size_t m_chunk;
  std::optional<std::size_t> m_fail_at;
  bool m_interrupt;
  bool m_interrupted = false;
  std::size_t m_pos = 0;
};

// Runs one scan with a budget of its own. The default of 2^40 bytes is far above the size of the
// logs here, so the scan stops for what the source reports and not for the budget.
FileExtract scan_source(ByteSource& source, LogProvider provider, std::uint64_t budget_bytes = 1ull << 40) {
  ReadBudget budget(budget_bytes);
  LogReader reader(source, budget);
  return scan_log_file(reader, provider, testing::fixed_time());
}

// A Claude assistant line of exactly `size` bytes, line feed included, padded inside a string.
std::string claude_line_of_size(std::size_t size, std::string_view id) {
  std::string line = claude_line("2026-03-15T08:00:00Z", "\"id\":\"" + std::string(id) + "\",\"model\":\"m\"," +
                                                             claude_usage(1, 1) + ",\"pad\":\"\"");
  // The 7 skips the characters up to the pad's opening quote and lands between its two quotes. If
  // the bare line has 150 bytes and size is 1000, 850 bytes go in. A size below the bare length
  // would wrap the unsigned difference to a huge count.
  line.insert(line.find("\"pad\":\"") + 7, size - line.size(), 'x');
  return line;
}

// A well-formed line, line feed included, with a total of 4, set beside the line under test to
// show that the scan goes on. Its id differs from those of the test lines, so it neither merges
// with them nor can be mistaken for them.
const std::string k_plain_row = claude_line("2026-03-15T09:00:00Z", R"("id":"after","model":"m",)" + claude_usage(2, 2));

TEST(ScanLogBounds, LinesUpToTheBoundAreParsedLongerOnesSkimmed) {
  std::string at_bound = claude_line_of_size(k_max_line_bytes, "bound");
  // Pins the bound at 8 MiB, 8 * 1024 * 1024 bytes, so a changed constant is noticed here.
  ASSERT_EQ(at_bound.size(), 8'388'608u);
  FileExtract parsed = scan_text(at_bound + k_plain_row, LogProvider::claude);
  EXPECT_EQ(parsed.rows.size(), 2u);
  EXPECT_FALSE(parsed.partial);
  // One byte over the bound, so that exactly the bound is left once the line feed is dropped. The
  // bound counts the line feed where there is one: the same content with it has 8'388'609 bytes
  // and is skimmed in the loop below.
  std::string at_bound_last = claude_line_of_size(k_max_line_bytes + 1, "bound");
  at_bound_last.pop_back();  // the last line of the file, without a line feed
  EXPECT_EQ(scan_text(k_plain_row + at_bound_last, LogProvider::claude).rows.size(), 2u);

  for (std::size_t size : {k_max_line_bytes + 1, k_max_line_bytes + 2, std::size_t{20'000'000}}) {
    SCOPED_TRACE(size);
    FileExtract skimmed = scan_text(claude_line_of_size(size, "long") + k_plain_row, LogProvider::claude);
    ASSERT_EQ(skimmed.rows.size(), 1u);  // only the line after it
    EXPECT_EQ(std::get<ClaudeKey>(*skimmed.rows[0].key).message_id, "after");
    // The skimmed line might have held usage, so the result is partial. It stays cacheable because
    // the loss comes from the file's bytes alone; a future timestamp, a spent budget or a read
    // error, tested below, clears cacheable too.
    EXPECT_TRUE(skimmed.partial);
    EXPECT_TRUE(skimmed.cacheable);
  }
  // The same without a line feed at the end of the file.
  std::string last = claude_line_of_size(k_max_line_bytes + 2, "long");
  last.pop_back();
  EXPECT_TRUE(scan_text(k_plain_row + last, LogProvider::claude).partial);
}

TEST(ScanLogBounds, SkimmedLinePassingNeitherPrefilterLeavesTheResultWhole) {
  std::string filler(20'000'000, 'x');
  EXPECT_FALSE(scan_text(filler + "\n" + k_plain_row, LogProvider::claude).partial);
  // Patterns only near the end of a long line are found in the skim window.
  std::string tail_hit = filler + R"("type":"cost-state")" "\n" + k_plain_row;
  // The long line is not valid JSON, yet it makes the result partial: a line over the bound is
  // judged by the text found in it, not by parsing.
  FileExtract extract = scan_text(tail_hit, LogProvider::claude);
  EXPECT_TRUE(extract.partial);
  EXPECT_EQ(extract.rows.size(), 1u);
}

TEST(ScanLogBounds, TimestampsMayLeadTheClockByFiveMinutes) {
  struct Case {
    std::int64_t ahead_ms;
    bool counted;
  };
  // The limit is inclusive: a lead of exactly 300'000 ms counts, one millisecond more does not.
  for (auto [ahead_ms, counted] : {Case{300'000, true}, Case{300'001, false}}) {
    SCOPED_TRACE(ahead_ms);
    // 12:05:00.000Z and 12:05:00.001Z against a clock at 12:00:00Z.
    std::string when = ahead_ms == 300'000 ? "2026-03-15T12:05:00Z" : "2026-03-15T12:05:00.001Z";
    for (LogProvider provider : {LogProvider::claude, LogProvider::codex}) {
      std::string line = provider == LogProvider::claude
                             ? claude_line(when, R"("id":"a","model":"m",)" + claude_usage(1, 1))
                             : codex_token_count(when, 1, 0, 1);
      // The line is given twice and still makes one row: the Claude copies merge by id and day,
      // the Codex copies share one event key and the second is dropped.
      FileExtract extract = scan_text(line + line, provider);
      EXPECT_EQ(extract.rows.size(), counted ? 1u : 0u);
      EXPECT_EQ(extract.partial, !counted);
      // Once the clock has moved on, the same bytes would give a row, so a result without it must
      // not be kept.
      EXPECT_EQ(extract.cacheable, counted);
    }
  }
}

TEST(ScanLogBounds, ReadBudgetEndsTheScanWhenTheFileGoesOn) {
  const std::string log = k_plain_row + claude_line("2026-03-15T09:00:00Z", R"("id":"b","model":"m",)" + claude_usage(1, 1));
  FileExtract exact = scan_text(log, LogProvider::claude, testing::fixed_time(), log.size());
  EXPECT_EQ(exact.rows.size(), 2u);
  EXPECT_FALSE(exact.partial);
  EXPECT_TRUE(exact.cacheable);

  // The byte left out is the last line feed, so the second line's JSON is complete but still makes
  // no row. A line without line feed is accepted at the end of the file, not when the budget runs
  // out before it.
  FileExtract short_by_one = scan_text(log, LogProvider::claude, testing::fixed_time(), log.size() - 1);
  EXPECT_EQ(short_by_one.rows.size(), 1u);
  EXPECT_TRUE(short_by_one.partial);
  EXPECT_FALSE(short_by_one.cacheable);
}

TEST(ScanLogBounds, BudgetIsSharedAndSpentByBytesRead) {
  MemoryByteSource first(k_plain_row);
  MemoryByteSource second(k_plain_row);
  // Enough for exactly two scans. Both readers draw on this one object, so the second scan gets
  // what the first has left.
  ReadBudget budget(2 * k_plain_row.size());
  LogReader first_reader(first, budget);
  EXPECT_EQ(scan_log_file(first_reader, LogProvider::claude, testing::fixed_time()).rows.size(), 1u);
  EXPECT_EQ(budget.remaining(), k_plain_row.size());
  LogReader second_reader(second, budget);
  EXPECT_FALSE(scan_log_file(second_reader, LogProvider::claude, testing::fixed_time()).partial);
  EXPECT_EQ(budget.remaining(), 0u);
}

TEST(ScanLogBounds, ReadErrorKeepsTheRowsSoFar) {
  const std::string log = k_plain_row + claude_line("2026-03-15T09:00:00Z", R"("id":"b","model":"m",)" + claude_usage(1, 1));
  // Fails three bytes before the end, inside the second line. That torn line is dropped, while the
  // first one keeps its row.
  ScriptedSource source(log, 5, log.size() - 3);
  FileExtract extract = scan_source(source, LogProvider::claude);
  EXPECT_EQ(extract.rows.size(), 1u);
  EXPECT_TRUE(extract.partial);
  EXPECT_FALSE(extract.cacheable);
}

TEST(ScanLogBounds, ChunkingAndInterruptionsDoNotChangeTheResult) {
  std::string log;
  for (int i = 0; i < 40; ++i) {
    // Input and output grow and cached stays below input, so no event is a repeat, a reset or
    // unusable. The first row totals 100, the later ones 103 each: 100 input and 3 output more
    // than before.
    log += codex_token_count("2026-03-15T08:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "Z",
                             100 * (i + 1), 10 * i, 3 * i);
    // Filler of 0 to 38'883 bytes shifts where the lines fall within the chunks. For i = 0 it is
    // an empty line, which is skipped as well.
    log += std::string(static_cast<std::size_t>(i) * 997, 'n') + "\n";
  }
  FileExtract whole = scan_text(log, LogProvider::codex);
  ASSERT_EQ(whole.rows.size(), 40u);
  for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
    for (bool interrupt : {false, true}) {
      SCOPED_TRACE(::testing::PrintToString(chunk) + (interrupt ? " interrupted" : ""));
      ScriptedSource source(log, chunk, std::nullopt, interrupt);
      FileExtract extract = scan_source(source, LogProvider::codex);
      ASSERT_EQ(extract.rows.size(), whole.rows.size());
      for (std::size_t i = 0; i < whole.rows.size(); ++i) EXPECT_EQ(extract.rows[i].tokens, whole.rows[i].tokens);
      EXPECT_FALSE(extract.partial);
    }
  }
}

TEST(ScanLogBounds, EmptyFileIsWholeAndCacheable) {
  FileExtract extract = scan_text("", LogProvider::codex);
  EXPECT_TRUE(extract.rows.empty());
  EXPECT_FALSE(extract.partial);
  EXPECT_TRUE(extract.cacheable);
}

TEST(ScanLogBounds, UnusableLinesAreSkippedWithoutTouchingTheFlags) {
  const std::string usage = claude_usage(1, 1);
  const std::vector<std::string> bad_lines = {
      // torn, garbage, not an object
      R"({"type":"assistant","message":{"id":"a","model":"m",)" + usage,
      std::string("\x00\xff\xfe\"type\":\"assistant\" \"usage\"", 28),
      R"(["type":"assistant","usage"])",
      R"("type":"assistant","usage")",
      // invalid UTF-8 inside a string
      "{\"type\":\"assistant\",\"message\":{\"id\":\"a\",\"model\":\"m\xc3\x28\"," + usage +
          "},\"timestamp\":\"2026-03-15T08:00:00Z\"}",
      // trailing content after the value
      claude_line("2026-03-15T08:00:00Z", R"("id":"a","model":"m",)" + usage).insert(0, "{}"),
      R"({"type":"assistant","message":{"id":"a",)" + usage + R"(},"timestamp":"2026-03-15T08:00:00Z"} x)",
      // wrong kinds of message, payload and info; repeated members at each level
      R"({"type":"assistant","message":"text","usage":1,"timestamp":"2026-03-15T08:00:00Z"})",
      R"({"type":"assistant","message":{)" + usage + R"(},"payload":[],"timestamp":"2026-03-15T08:00:00Z"})",
      R"({"type":"assistant","message":{)" + usage +
          R"(},"payload":{"info":"x"},"timestamp":"2026-03-15T08:00:00Z"})",
      R"({"type":"assistant","message":{)" + usage +
          R"(},"timestamp":"2026-03-15T08:00:00Z","timestamp":"2026-03-15T08:00:00Z"})",
      R"({"type":"assistant","message":{"model":"a","model":"b",)" + usage +
          R"(},"timestamp":"2026-03-15T08:00:00Z"})",
      R"({"type":"assistant","message":{"usage":{"input_tokens":1,"output_tokens":1,"output_tokens":2}},"timestamp":"2026-03-15T08:00:00Z"})",
      R"({"type":"assistant","message":{"usage":{"input_tokens":1,"output_tokens":1,"speed":"fast","speed":"x"}},"timestamp":"2026-03-15T08:00:00Z"})",
      // timestamps that are not RFC 3339 date-times
      claude_line("2026-03-15", R"("id":"a","model":"m",)" + usage),
      R"({"type":"assistant","message":{)" + usage + R"(},"timestamp":1773576000000})",
      R"({"type":"assistant","message":{)" + usage + R"(}})",
      // an integer beyond 64 bits is a floating-point number, not a count
      R"({"type":"assistant","message":{"usage":{"input_tokens":18446744073709551616,"output_tokens":1}},"timestamp":"2026-03-15T08:00:00Z"})",
      R"({"type":"assistant","message":{"usage":{"input_tokens":5.0,"output_tokens":1}},"timestamp":"2026-03-15T08:00:00Z"})",
  };
  for (const std::string& bad : bad_lines) {
    SCOPED_TRACE(bad);
    FileExtract extract = scan_text(bad + "\n" + k_plain_row, LogProvider::claude);
    ASSERT_EQ(extract.rows.size(), 1u);
    // The id shows that the surviving row comes from the line after the bad one, so the scan
    // picked up again at the next line.
    EXPECT_EQ(std::get<ClaudeKey>(*extract.rows[0].key).message_id, "after");
    EXPECT_FALSE(extract.partial);
    EXPECT_TRUE(extract.cacheable);
  }
}

TEST(ScanLogBounds, LinesWithUnrelatedHugeNumbersAreStillRead) {
  // A model switch whose line also carries integers outside 64 bits, and usage beside a huge one.
  std::string log =
      R"({"type":"turn_context","payload":{"model":"gpt-5","seed":123456789012345678901234567890,"n":-9223372036854775809}})" "\n" +
      codex_token_count("2026-03-15T08:00:00Z", 10, 0, 1);
  FileExtract codex = scan_text(log, LogProvider::codex);
  ASSERT_EQ(codex.rows.size(), 1u);
  // This model can only come from the first line, so the integers outside 64 bits did not make
  // that line unusable.
  EXPECT_EQ(*codex.rows[0].model, "gpt-5");

  FileExtract claude = scan_text(
      R"({"type":"assistant","big":[18446744073709551616],"note":"18446744073709551616x","message":{"id":"a","usage":{"input_tokens":18446744073709551615,"output_tokens":0}},"timestamp":"2026-03-15T08:00:00Z"})" "\n"
      R"({"type":"assistant","big":18446744073709551616,"message":{"id":"b","model":"m-18446744073709551616","usage":{"input_tokens":7,"output_tokens":0}},"timestamp":"2026-03-15T08:00:00Z"})" "\n",
      LogProvider::claude);
  ASSERT_EQ(claude.rows.size(), 1u);  // the first total reaches 2^53
  // The row is message b: its 7 input tokens are read although 2^64 stands beside them in the same
  // line.
  EXPECT_EQ(claude.rows[0].tokens.total_tokens, 7u);
  EXPECT_EQ(*claude.rows[0].model, "m-18446744073709551616");  // digits inside strings stay as they are
  // Too large even for a double: invalid JSON, as for any reader.
  EXPECT_TRUE(scan_text(R"({"type":"turn_context","payload":{"model":"gpt-5","x":1e400}})" "\n" +
                            codex_token_count("2026-03-15T08:00:00Z", 10, 0, 1),
                        LogProvider::codex)
                  .rows.at(0)
                  .model->starts_with("Unknown"));
}

TEST(ScanLogBounds, CarriageReturnsAndBlanksAroundTheValueAreAllowed) {
  std::string line = k_plain_row;
  line.insert(line.size() - 1, " \r");
  line.insert(0, "\t ");
  FileExtract extract = scan_text(line + k_plain_row.substr(0, k_plain_row.size() - 1), LogProvider::claude);
  EXPECT_EQ(extract.rows.size(), 1u);  // merged: same id and day; the last line has no line feed
  // Merging keeps one copy's counters and does not add them up: 4, not 8.
  EXPECT_EQ(extract.rows[0].tokens.total_tokens, 4u);
}

}  // namespace
}  // namespace tallyvane::history
