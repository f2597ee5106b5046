/*
 * Lists real folders holding files, links and a pipe, and compares the names and kinds found with
 * an expected map. All checks go through one helper that turns a folder that cannot be opened into
 * a marker entry, so success and refusal are compared in the same way.
 */
#include "util/folder_listing.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "providers/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace tallyvane::util {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Collects entries into a sorted map, because a directory yields them in no fixed order. next()
// ends the loop with an empty result, while an entry that could not be read is a value holding an
// error: it fails the test but the listing goes on.
std::map<std::string, EntryKind> list(const fs::path& folder, FinalLink link) {
  std::map<std::string, EntryKind> found;
  auto listing = FolderListing::open(folder, link);
  if (!listing) return {{"<no listing>", EntryKind::other}};
  while (auto entry = listing->next()) {
    EXPECT_TRUE(*entry);
    if (*entry) found.emplace((*entry)->name, (*entry)->kind);
  }
  return found;
}

TEST(FolderListing, ReportsEachEntryAsWhatItIsItself) {
  TempDir dir;
  const fs::path folder = dir / "folder";
  testing::write_file(folder / "file", "x");
  fs::create_directory(folder / "sub");
  fs::create_directory_symlink(folder / "sub", folder / "link-to-folder");
  fs::create_symlink(folder / "file", folder / "link-to-file");
  // Following this link would find nothing, so it can only be listed if the link itself is
  // examined.
  fs::create_symlink(folder / "missing", folder / "dangling");
  ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
  const std::map<std::string, EntryKind> expected = {
      {"file", EntryKind::regular_file},
      {"sub", EntryKind::directory},
      {"link-to-folder", EntryKind::symbolic_link},
      {"link-to-file", EntryKind::symbolic_link},
      {"dangling", EntryKind::symbolic_link},
      {"pipe", EntryKind::other},
  };
  EXPECT_EQ(list(folder, FinalLink::refuse), expected);
}

TEST(FolderListing, FollowsALinkInPlaceOfTheFolderOnlyWhenAsked) {
  TempDir dir;
  testing::write_file(dir / "real/file", "x");
  fs::create_directory_symlink(dir / "real", dir / "link");
  const std::map<std::string, EntryKind> one_file = {{"file", EntryKind::regular_file}};
  EXPECT_EQ(list(dir / "link", FinalLink::follow), one_file);
  // The same link opened a line earlier; only the handling of the final path component differs.
  EXPECT_EQ(list(dir / "link", FinalLink::refuse).count("<no listing>"), 1u);
  EXPECT_EQ(list(dir / "real/file", FinalLink::follow).count("<no listing>"), 1u);
  EXPECT_EQ(list(dir / "missing", FinalLink::follow).count("<no listing>"), 1u);
}

}  // namespace
}  // namespace tallyvane::util
