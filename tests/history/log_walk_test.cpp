// The walk of a profile's log folders: which names count, links, the depth, count and time
// bounds, and the newest-first order.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "history/log_walk.hpp"
#include "history_fixture.hpp"
#include "support/temp_dir.hpp"

namespace tallyvane::history {
namespace {

using testing::k_now_ms;
using testing::write_log;

// A cutoff at time zero, which is older than any log written here, so no log is left out for its
// age.
const FileTime k_no_cutoff{};

// Keeps the order of the walk and drops the folders, so a test can compare the order without
// knowing the temporary path.
std::vector<std::string> names(const FoundLogs& found) {
  std::vector<std::string> out;
  for (const LogCandidate& file : found.files) out.push_back(file.path.filename().string());
  return out;
}

TEST(LogWalk, LogNames) {
  struct Case {
    std::string_view name;
    bool log;
  };
  // The suffix is matched byte for byte, so other letter cases fail. A bare ".jsonl" is refused
  // while ".jsonl.zst" passes, which fits the rule of std::filesystem::path that a leading dot
  // starts no extension.
  const Case cases[] = {{"a.jsonl", true},      {"a.jsonl.zst", true}, {".jsonl.zst", true}, {"a.b.jsonl", true},
                        {"a.JSONL", false},     {"a.jsonl.gz", false}, {".jsonl", false},    {"jsonl", false},
                        {"a.jsonl.ZST", false}, {"a.jsonlx", false},   {"a.json", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_log_file_name(c.name), c.log);
  }
}

TEST(LogWalk, NewestFirstAcrossRootsAndFolders) {
  tallyvane::testing::TempDir dir;
  // The ages of 3, 1 and 2 seconds alternate between the two roots, so the expected order only
  // comes out if the roots are merged into one list before sorting. The text file is the newest of
  // all and would come first if its name counted.
  write_log(dir / "sessions" / "2026" / "03" / "a.jsonl", "", k_now_ms - 3'000);
  write_log(dir / "sessions" / "b.jsonl.zst", "", k_now_ms - 1'000);
  write_log(dir / "archived" / "c.jsonl", "", k_now_ms - 2'000);
  write_log(dir / "archived" / "ignored.txt", "", k_now_ms);
  // Equal times: the larger path first, comparing component by component: "x" < "x-y", so
  // "x-y.jsonl" comes before "x/z.jsonl" (byte order of the whole text would say the opposite).
  write_log(dir / "archived" / "x" / "z.jsonl", "", k_now_ms - 5'000);
  write_log(dir / "archived" / "x-y.jsonl", "", k_now_ms - 5'000);
  // The missing third root changes nothing: the result is still available and not partial.
  FoundLogs found = find_session_logs({dir / "sessions", dir / "archived", dir / "missing"}, k_no_cutoff);
  EXPECT_TRUE(found.available);
  EXPECT_FALSE(found.partial);
  EXPECT_EQ(names(found), (std::vector<std::string>{"b.jsonl.zst", "c.jsonl", "a.jsonl", "x-y.jsonl", "z.jsonl"}));
}

TEST(LogWalk, NeverFollowsLinks) {
  tallyvane::testing::TempDir dir;
  write_log(dir / "real" / "a.jsonl", "");
  std::filesystem::create_directories(dir / "projects");
  std::filesystem::create_directory_symlink(dir / "real", dir / "projects" / "linked");
  std::filesystem::create_symlink(dir / "real" / "a.jsonl", dir / "projects" / "linked.jsonl");
  write_log(dir / "projects" / "own.jsonl", "");
  // Both the linked folder and the linked file are passed over. A skipped link is not a log that
  // was missed, so the result stays complete.
  FoundLogs inside = find_session_logs({dir / "projects"}, k_no_cutoff);
  EXPECT_EQ(names(inside), std::vector<std::string>{"own.jsonl"});
  EXPECT_FALSE(inside.partial);

  std::filesystem::create_directory_symlink(dir / "real", dir / "linked-root");
  write_log(dir / "file-root", "");
  // A root that is itself a link, or a plain file, counts as no root at all. With no usable root
  // left the result is unavailable, which is not the same as partial.
  FoundLogs roots = find_session_logs({dir / "linked-root", dir / "file-root"}, k_no_cutoff);
  EXPECT_FALSE(roots.available);
  EXPECT_TRUE(roots.files.empty());
  EXPECT_FALSE(roots.partial);
}

TEST(LogWalk, ReadsSixteenLevelsBelowARoot) {
  tallyvane::testing::TempDir dir;
  std::filesystem::path folder = dir / "root";
  // Nests d1 to d17 inside each other with one log in each. The logs of d1 to d16 are found; d17
  // lies one level too deep, so its log is missing and the result is partial.
  for (int depth = 1; depth <= 17; ++depth) {
    folder /= fmt::format("d{}", depth);
    write_log(folder / ("at-" + std::to_string(depth) + ".jsonl"), "");
  }
  FoundLogs found = find_session_logs({dir / "root"}, k_no_cutoff);
  EXPECT_EQ(found.files.size(), 16u);
  EXPECT_TRUE(found.partial);
  for (const LogCandidate& file : found.files) EXPECT_NE(file.path.filename(), "at-17.jsonl");

  // After the loop `folder` names the deepest level. Without it the tree ends exactly at the
  // bound, and reaching the bound is not partial.
  std::filesystem::remove_all(folder);  // the 17th level
  EXPECT_FALSE(find_session_logs({dir / "root"}, k_no_cutoff).partial);
}

TEST(LogWalk, KeepsTheTwoThousandNewest) {
  tallyvane::testing::TempDir dir;
  for (int i = 0; i < 2'000; ++i) {
    // File i is i milliseconds newer than file 0, so 0.jsonl is the oldest and 1999.jsonl the
    // newest, with no equal times to settle.
    write_log(dir / "p" / (std::to_string(i) + ".jsonl"), "", k_now_ms - 1'000'000 + i);
  }
  FoundLogs exact = find_session_logs({dir / "p"}, k_no_cutoff);
  EXPECT_EQ(exact.files.size(), 2'000u);
  EXPECT_FALSE(exact.partial);

  // Log number 2,001, older than all the others. It is written last but is the one dropped, so the
  // limit goes by modified time, and 0.jsonl remains the last entry.
  write_log(dir / "p" / "oldest.jsonl", "", k_now_ms - 2'000'000);
  FoundLogs over = find_session_logs({dir / "p"}, k_no_cutoff);
  EXPECT_EQ(over.files.size(), 2'000u);
  EXPECT_TRUE(over.partial);
  EXPECT_EQ(over.files.back().path.filename(), "0.jsonl");
  EXPECT_EQ(over.files.front().path.filename(), "1999.jsonl");
}

TEST(LogWalk, LeavesOutLogsOlderThanTheCutoff) {
  tallyvane::testing::TempDir dir;
  // The cutoff is one day (86,400,000 ms) before now and is inclusive: a log of exactly that time
  // stays and one a millisecond older goes. Leaving out old logs does not make the result partial.
  FileTime cutoff = file_time_from_unix_ms(k_now_ms - 86'400'000);
  write_log(dir / "p" / "at-cutoff.jsonl", "", k_now_ms - 86'400'000);
  write_log(dir / "p" / "before.jsonl", "", k_now_ms - 86'400'001);
  FoundLogs found = find_session_logs({dir / "p"}, cutoff);
  EXPECT_EQ(names(found), std::vector<std::string>{"at-cutoff.jsonl"});
  EXPECT_FALSE(found.partial);
}

TEST(LogWalk, StopsAtTheFolderAndFileCounts) {
  tallyvane::testing::TempDir dir;
  for (int i = 0; i < 4; ++i) write_log(dir / "p" / fmt::format("d{}", i) / "a.jsonl", "");
  WalkLimits folders;
  folders.max_dirs = 3;  // the root and two of its folders
  // There are five folders, the root and d0 to d3, with one log in each of the four. Which two are
  // read depends on the order the system lists them in, so only the count is checked.
  FoundLogs few_folders = find_session_logs({dir / "p"}, k_no_cutoff, folders);
  EXPECT_EQ(few_folders.files.size(), 2u);
  EXPECT_TRUE(few_folders.partial);

  WalkLimits files;
  files.max_files = 3;
  // Stops after three of the four logs; here too the choice depends on the listing order.
  FoundLogs few_files = find_session_logs({dir / "p"}, k_no_cutoff, files);
  EXPECT_EQ(few_files.files.size(), 3u);
  EXPECT_TRUE(few_files.partial);
}

}  // namespace
}  // namespace tallyvane::history
