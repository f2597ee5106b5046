// Opening a log and reading it: plain bytes up to the size recorded at opening, and zstd frames
// decoded as one stream.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "history/extract_store.hpp"
#include "history/log_file.hpp"
#include "history_fixture.hpp"
#include "support/temp_dir.hpp"

namespace tallyvane::history {
namespace {

using testing::claude_message;
using testing::codex_token_count;
using testing::fixed_time;
using testing::write_log;
using testing::zstd_frames;

// Opens and parses a log in one step under the fixed clock. The default budget of 2^40 bytes is
// far larger than any log written here, so only a test that passes its own budget can run into the
// limit.
FileExtract parse_file(const std::filesystem::path& path, LogProvider provider, std::uint64_t budget_bytes = 1ull << 40) {
  auto log = open_log_file(path);
  EXPECT_TRUE(log.has_value());
  ReadBudget budget(budget_bytes);
  return parse_log(provider, *log, budget, fixed_time());
}

const std::string k_first = claude_message("2026-03-15T08:00:00Z", "a", 10, 5);
const std::string k_second = claude_message("2026-03-15T09:00:00Z", "b", 20, 5);

TEST(LogFile, ReadsOnlyTheBytesPresentWhenOpened) {
  tallyvane::testing::TempDir dir;
  auto path = write_log(dir / "s.jsonl", k_first);
  auto log = open_log_file(path);
  ASSERT_TRUE(log);
  EXPECT_EQ(log->size, k_first.size());
  // The file grows after opening but before parsing. The recorded size is the end of the log, so
  // the added line is neither read nor counted as missing: one row, and the extract is not
  // partial.
  std::ofstream(path, std::ios::app) << k_second;

  ReadBudget budget(1ull << 40);
  FileExtract extract = parse_log(LogProvider::claude, *log, budget, fixed_time());
  ASSERT_EQ(extract.rows.size(), 1u);
  EXPECT_FALSE(extract.partial);
  // The budget is charged for the first line alone.
  EXPECT_EQ(budget.remaining(), (1ull << 40) - k_first.size());
}

TEST(LogFile, RefusesLinksFoldersAndFifos) {
  tallyvane::testing::TempDir dir;
  auto target = write_log(dir / "target.jsonl", k_first);
  std::filesystem::create_symlink(target, dir / "link.jsonl");
  std::filesystem::create_directory(dir / "folder.jsonl");
  // Nothing ever writes to this FIFO. A plain blocking open for reading would wait for a writer,
  // so a change to how logs are opened could make this test hang instead of fail.
  ASSERT_EQ(::mkfifo((dir / "fifo.jsonl").c_str(), 0600), 0);
  for (const char* name : {"link.jsonl", "folder.jsonl", "fifo.jsonl"}) {
    SCOPED_TRACE(name);
    auto log = open_log_file(dir / name);
    ASSERT_FALSE(log);
    EXPECT_EQ(log.error(), OpenLogFailure::not_a_file);
  }
  // A missing path is told apart from a path that exists but is no regular file.
  EXPECT_EQ(open_log_file(dir / "missing.jsonl").error(), OpenLogFailure::cannot_open);
}

TEST(LogFile, DecodesFramesWrittenBackToBack) {
  tallyvane::testing::TempDir dir;
  std::string first = codex_token_count("2026-03-15T08:00:00Z", 100, 40, 10);
  std::string second = codex_token_count("2026-03-15T09:00:00Z", 250, 100, 30);
  // The second line is cut across two frames.
  auto path = write_log(dir / "rollout.jsonl.zst",
                        zstd_frames({first, second.substr(0, 50), second.substr(50)}));
  FileExtract extract = parse_file(path, LogProvider::codex);
  ASSERT_EQ(extract.rows.size(), 2u);
  // The counters in the log are running totals, and a row holds the growth since the line before:
  // totals of 110 (100 + 10) and 280 (250 + 30) give 280 - 110 = 170. The cached tokens are not
  // added on top.
  EXPECT_EQ(extract.rows[1].tokens.total_tokens, 170u);
  EXPECT_FALSE(extract.partial);
  EXPECT_TRUE(extract.cacheable);
}

TEST(LogFile, BadCompressedDataIsAReadError) {
  std::string first = codex_token_count("2026-03-15T08:00:00Z", 100, 40, 10);
  std::string second = codex_token_count("2026-03-15T09:00:00Z", 250, 100, 30);
  std::string two_frames = zstd_frames({first, second});
  std::string one_frame = zstd_frames({first});

  ZSTD_CCtx* context = ZSTD_createCCtx();
  // A window of 2^28 bytes, declared in the frame header because the size is not known up front.
  ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, 28);
  ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0);
  std::string wide(ZSTD_compressBound(first.size()) + 64, '\0');
  ZSTD_inBuffer in{first.data(), first.size(), 0};
  ZSTD_outBuffer out{wide.data(), wide.size(), 0};
  // The first call must be ZSTD_e_continue. If the stream began with ZSTD_e_end, the library would
  // take the input size as known and could shrink the window to fit it, and the header would no
  // longer ask for 2^28 bytes.
  ZSTD_compressStream2(context, &out, &in, ZSTD_e_continue);
  // ZSTD_e_end returns the number of bytes still to be flushed; zero means the frame is complete.
  while (ZSTD_compressStream2(context, &out, &in, ZSTD_e_end) != 0) {
  }
  wide.resize(out.pos);
  ZSTD_freeCCtx(context);

  struct Case {
    const char* name;
    std::string bytes;
    // Rows expected from the data decoded before the error: one where an intact first frame comes
    // first, none where decoding fails at the start.
    std::size_t rows;
  };
  const Case cases[] = {
      {"second frame cut short", two_frames.substr(0, two_frames.size() - 5), 1},
      {"not zstd at all", first, 0},
      {"window over 2^27 bytes", wide, 0},
      {"garbage after a frame", one_frame + "garbage", 1},
  };
  tallyvane::testing::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = write_log(dir / "rollout.jsonl.zst", c.bytes);
    FileExtract extract = parse_file(path, LogProvider::codex);
    // A decoding error does not discard the rows already read, but it marks the extract as partial
    // and keeps it from being cached.
    EXPECT_EQ(extract.rows.size(), c.rows);
    EXPECT_TRUE(extract.partial);
    EXPECT_FALSE(extract.cacheable);
  }
}

TEST(LogFile, OnlyTheExactSuffixIsDecoded) {
  tallyvane::testing::TempDir dir;
  std::string line = codex_token_count("2026-03-15T08:00:00Z", 100, 40, 10);
  // Upper-case names are read as they stand: this one holds plain text and is read as such.
  FileExtract plain = parse_file(write_log(dir / "ROLLOUT.JSONL.ZST", line), LogProvider::codex);
  EXPECT_EQ(plain.rows.size(), 1u);
  EXPECT_FALSE(plain.partial);
  // A compressed log of zero bytes holds zero frames. That is a complete, cacheable result and not
  // a decoding error.
  FileExtract empty = parse_file(write_log(dir / "empty.jsonl.zst", ""), LogProvider::codex);
  EXPECT_TRUE(empty.rows.empty());
  EXPECT_FALSE(empty.partial);
  EXPECT_TRUE(empty.cacheable);
}

TEST(LogFile, DecodedBytesDrawOnTheReadBudget) {
  tallyvane::testing::TempDir dir;
  std::string text = codex_token_count("2026-03-15T08:00:00Z", 100, 40, 10) +
                     codex_token_count("2026-03-15T09:00:00Z", 250, 100, 30);
  auto path = write_log(dir / "rollout.jsonl.zst", zstd_frames({text}));
  // The budget counts decoded bytes, not the bytes of the compressed file, so exactly text.size()
  // is enough.
  FileExtract exact = parse_file(path, LogProvider::codex, text.size());
  EXPECT_EQ(exact.rows.size(), 2u);
  EXPECT_FALSE(exact.partial);
  // One byte less cuts off only the newline that ends the second line, and that alone drops its
  // row and makes the extract partial.
  FileExtract short_by_one = parse_file(path, LogProvider::codex, text.size() - 1);
  EXPECT_EQ(short_by_one.rows.size(), 1u);
  EXPECT_TRUE(short_by_one.partial);
  EXPECT_FALSE(short_by_one.cacheable);
}

TEST(LogFile, ModifiedTimeTextIsNanosecondsSinceTheEpoch) {
  EXPECT_EQ(modified_time_text(FileTime{0, 0}), "0");
  EXPECT_EQ(modified_time_text(FileTime{0, 5}), "5");
  // Seconds times 10^9 plus the nanoseconds: 1 s and 5 ns give 1000000005.
  EXPECT_EQ(modified_time_text(FileTime{1, 5}), "1000000005");
  EXPECT_EQ(modified_time_text(FileTime{1'773'576'000, 123'456'789}), "1773576000123456789");
  // This is one nanosecond before the epoch; times before the epoch have no text.
  EXPECT_EQ(modified_time_text(FileTime{-1, 999'999'999}), std::nullopt);
}

}  // namespace
}  // namespace tallyvane::history
