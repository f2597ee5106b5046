/*
 * Builds real directory trees in temporary folders and checks what the flat lister and the
 * recursive session scan return for them, along with the name test for extensions. Results pass
 * through one helper that turns a listing or a failure into a list of strings, so a single
 * comparison covers both outcomes. The limit tests first build a tree at the limit, then add one
 * more entry to the same tree and expect an error, so their statements can't be reordered.
 */
#include "additional/local/usage_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "additional/local/local_fixtures.hpp"

namespace tallyvane::local {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// These sentences are compared in full, so rewording one in the implementation fails the tests
// here.
constexpr std::string_view k_too_many_usage_files = "There are too many local usage files to read safely.";
constexpr std::string_view k_no_usage_files =
    "No supported local usage files were found. Open the provider and record some usage first.";
constexpr std::string_view k_no_usage_folder =
    "No readable local usage directory was found. Open the provider and record some usage first.";
constexpr std::string_view k_too_many_session_files = "Too many local session files to scan safely.";
constexpr std::string_view k_too_deep = "The local session directory nesting exceeds the scan limit.";

// A failure becomes a one-element list that starts with "error: ". Names are made by
// lexically_relative, which works on the path text alone and never resolves links, so the base
// must be spelled like the root that was scanned: /t/s/a/1.jsonl against /t/s gives a/1.jsonl.
std::vector<std::string> relative(const std::expected<std::vector<fs::path>, std::string>& listed,
                                  const fs::path& base) {
  if (!listed) return {"error: " + listed.error()};
  std::vector<std::string> names;
  for (const fs::path& path : *listed) names.push_back(path.lexically_relative(base).string());
  return names;
}
// Must keep the same prefix as the failure branch of relative(), or no expected error would match.
std::vector<std::string> error(std::string_view sentence) { return {"error: " + std::string(sentence)}; }

TEST(UsageFileNames, MatchTheExtensionAfterTheLastDotExactly) {
  // ".jsonl" has nothing before its only dot and is refused, while "..jsonl" still has a dot in
  // front of the last one and matches. The name with bytes FF FE, which are not valid UTF-8, is
  // refused although its ending fits.
  const std::pair<std::string_view, bool> cases[] = {
      {"a.jsonl", true},      {"a.b.jsonl", true},       {".jsonl", false}, {"a.JSONL", false},
      {"b.jsonl.bak", false}, {"jsonl", false},          {"..", false},     {"a.jsonl ", false},
      {"..jsonl", true},      {"\xFF\xFE.jsonl", false}, {"a.", false},
  };
  for (const auto& [name, matches] : cases) {
    SCOPED_TRACE(std::string(name));
    EXPECT_EQ(has_extension(name, "jsonl"), matches);
  }
}

TEST(ListUsageFiles, ListsMatchingFilesSortedAndPassesOverFoldersAndLinks) {
  TempDir dir;
  // b.jsonl is written before a.jsonl, so creation order differs from the sorted order expected
  // below.
  for (const char* name : {"b.jsonl", "a.jsonl", "c.txt", "a.JSONL", "b.jsonl.bak"}) write_file(dir / name, "{}\n");
  // The folder and the link both carry the wanted extension, so only their kind can keep them out
  // of the list.
  fs::create_directories(dir / "folder.jsonl");
  fs::create_symlink(dir / "a.jsonl", dir / "link.jsonl");
  ASSERT_EQ(::mkfifo((dir / "pipe.jsonl").c_str(), 0600), 0);
  // The pipe is listed (it is no folder or link); the reader refuses to open it.
  EXPECT_EQ(relative(list_usage_files(dir.path(), "jsonl"), dir.path()),
            (std::vector<std::string>{"a.jsonl", "b.jsonl", "pipe.jsonl"}));

  // A missing path and a plain file given as the folder produce the same sentence.
  EXPECT_EQ(relative(list_usage_files(dir / "missing", "jsonl"), dir.path()), error(k_no_usage_folder));
  EXPECT_EQ(relative(list_usage_files(dir / "c.txt", "jsonl"), dir.path()), error(k_no_usage_folder));

  // A readable folder with nothing but near misses gets a different sentence from an unreadable
  // one.
  TempDir only_other;
  for (const char* name : {"a.JSONL", ".jsonl", "b.jsonl.bak"}) write_file(only_other / name, "{}\n");
  EXPECT_EQ(relative(list_usage_files(only_other.path(), "jsonl"), only_other.path()), error(k_no_usage_files));
}

TEST(ListUsageFiles, AllowsAThousandEntriesOfAnyKind) {
  TempDir dir;
  write_file(dir / "usage.jsonl", "{}\n");
  // Starting at 1 makes 999 folders, which with usage.jsonl gives exactly 1,000 entries.
  for (int i = 1; i < 1000; ++i) fs::create_directory(dir / ("folder-" + std::to_string(i)));
  EXPECT_EQ(relative(list_usage_files(dir.path(), "jsonl"), dir.path()), (std::vector<std::string>{"usage.jsonl"}));
  // Entry 1,001 is not a usage file, yet it causes the error: the limit counts entries before they
  // are filtered by extension.
  write_file(dir / "notes.txt", "");
  EXPECT_EQ(relative(list_usage_files(dir.path(), "jsonl"), dir.path()), error(k_too_many_usage_files));
}

TEST(ScanSessionFiles, WalksTheTreeSortedWithoutFollowingLinks) {
  TempDir dir;
  const fs::path root = dir / "sessions";
  // Names sort as text, so 10.jsonl comes before 2.jsonl. Paths compare one component at a time,
  // which puts a/z/1.jsonl before a.jsonl; a plain string comparison would swap them, because '.'
  // sorts before '/'.
  write_file(root / "b/2.jsonl", "");
  write_file(root / "b/10.jsonl", "");
  write_file(root / "a/z/1.jsonl", "");
  write_file(root / "a.jsonl", "");
  write_file(root / "a/notes.txt", "");
  write_file(dir / "elsewhere/outside.jsonl", "");
  fs::create_directory_symlink(dir / "elsewhere", root / "linked");
  fs::create_symlink(dir / "elsewhere/outside.jsonl", root / "linked.jsonl");
  EXPECT_EQ(relative(scan_session_files(root), root),
            (std::vector<std::string>{"a/z/1.jsonl", "a.jsonl", "b/10.jsonl", "b/2.jsonl"}));

  // A root reached through a link is read.
  fs::create_directory_symlink(root, dir / "root-link");
  EXPECT_EQ(relative(scan_session_files(dir / "root-link"), dir / "root-link").size(), 4u);

  EXPECT_EQ(relative(scan_session_files(dir / "missing"), dir.path()),
            error("The local session directory could not be read."));
  // Folders without a single file count as readable but empty, hence a different sentence from the
  // missing root above.
  fs::create_directories(dir / "empty/deeper");
  EXPECT_EQ(relative(scan_session_files(dir / "empty"), dir.path()),
            error("No recorded session files were found. Use the provider first."));
}

TEST(ScanSessionFiles, ReadsEightLevelsAndFailsBelowThem) {
  TempDir dir;
  fs::path eight = dir.path();
  for (int level = 1; level <= 8; ++level) eight /= fmt::format("d{}", level);
  write_file(eight / "deep.jsonl", "");
  EXPECT_EQ(relative(scan_session_files(dir.path()), dir.path()).size(), 1u);
  // The ninth folder is empty, and still the whole scan fails instead of returning the file found
  // at level eight.
  fs::create_directory(eight / "d9");
  EXPECT_EQ(relative(scan_session_files(dir.path()), dir.path()), error(k_too_deep));
}

TEST(ScanSessionFiles, AllowsAThousandFilesOnlyWhenNoEntryFollows) {
  TempDir dir;
  for (int i = 0; i < 1000; ++i) write_file(dir / "a" / (std::to_string(i) + ".jsonl"), "");
  EXPECT_EQ(relative(scan_session_files(dir.path()), dir.path()).size(), 1000u);
  // The entry after the thousandth file is no session file, but it is enough to turn a full result
  // into an error.
  write_file(dir / "b/notes.txt", "");
  EXPECT_EQ(relative(scan_session_files(dir.path()), dir.path()), error(k_too_many_session_files));
}

TEST(ScanSessionFiles, BoundsTheEntriesOfOneFolderAndTheFoldersVisited) {
  TempDir entries;
  // None of these names is a session file, so the error below comes from counting entries of any
  // kind in one folder.
  for (int i = 0; i < 2000; ++i) write_file(entries / fmt::format("n{}.txt", i), "");
  write_file(entries / "one/x.jsonl", "");
  // 2,001 entries in the root.
  EXPECT_EQ(relative(scan_session_files(entries.path()), entries.path()), error(k_too_many_session_files));
  fs::remove(entries / "n0.txt");
  EXPECT_EQ(relative(scan_session_files(entries.path()), entries.path()).size(), 1u);

  TempDir folders;
  for (int i = 0; i < 1999; ++i) fs::create_directory(folders / fmt::format("f{}", i));
  write_file(folders / "f0/x.jsonl", "");
  // The root and 1,999 folders below it.
  EXPECT_EQ(relative(scan_session_files(folders.path()), folders.path()).size(), 1u);
  // The root now holds 2,000 entries, still within the limit for one folder, so it is the count of
  // visited folders, 2,001 with the root, that fails.
  fs::create_directory(folders / "f-extra");
  EXPECT_EQ(relative(scan_session_files(folders.path()), folders.path()),
            error("Too many session directories to scan safely."));
}

}  // namespace
}  // namespace tallyvane::local
