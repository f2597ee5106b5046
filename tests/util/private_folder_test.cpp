/*
 * Checks the life of a private folder: choosing its root, creating it, removing it and sweeping
 * stale ones. Removal happens by an explicit call or when the owning object is destroyed, and in
 * both cases whatever a symbolic link points to must survive. The sweep takes a name prefix and a
 * function that says which names are stale.
 */
#include "util/private_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace tallyvane::util {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(PrivateFolderRoot, PrefersTheRuntimeFolderThenTheTemporaryFolder) {
  TempDir runtime, temp;
  // The expected paths are resolved first because the temporary folder may itself be reached
  // through a link, while the chosen root comes back resolved.
  const fs::path runtime_path = fs::canonical(runtime.path());
  const fs::path temp_path = fs::canonical(temp.path());
  EXPECT_EQ(private_folder_root(runtime.path().string(), temp.path().string()), runtime_path);
  EXPECT_EQ(private_folder_root(std::nullopt, temp.path().string()), temp_path);
  EXPECT_EQ(private_folder_root("relative/run", temp.path().string()), temp_path);
  EXPECT_EQ(private_folder_root((runtime / "missing").string(), temp.path().string()), temp_path);
  // Empty values count as not set, which leaves "/tmp".
  EXPECT_EQ(private_folder_root("", ""), fs::canonical("/tmp"));
  // A link to the folder is resolved.
  fs::create_directory_symlink(runtime.path(), temp / "link");
  EXPECT_EQ(private_folder_root((temp / "link").string(), std::nullopt), runtime_path);
}

TEST(PrivateFolder, IsCreatedForTheUserAloneAndRemovedWithItsContents) {
  TempDir root;
  // With an empty mask, the 0700 checked below must come from the creation itself. The mask
  // belongs to the whole process, so it is put back at once.
  const mode_t old_mask = ::umask(0);
  auto folder = PrivateFolder::create(fs::canonical(root.path()), "tv-", "tv-1");
  ::umask(old_mask);
  ASSERT_TRUE(folder.has_value());
  struct stat status {};
  ASSERT_EQ(::stat(folder->path().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  // A name already taken is an error; the existing folder is not taken over.
  EXPECT_EQ(PrivateFolder::create(fs::canonical(root.path()), "tv-", "tv-1").error(), EEXIST);

  fs::create_directories(folder->path() / "nested");
  testing::TempDir outside;
  fs::create_directory_symlink(outside.path(), folder->path() / "nested" / "out");
  std::ofstream(outside / "keep") << "x";
  folder->remove();
  EXPECT_FALSE(fs::exists(root / "tv-1"));
  EXPECT_TRUE(fs::exists(outside / "keep")) << "links inside are removed, not followed";
}

TEST(PrivateFolder, LeavesAFolderThatWasMovedOutOfItsRoot) {
  TempDir root, elsewhere;
  const fs::path canonical_root = fs::canonical(root.path());
  {
    // The inner block ends the object's life while the link stands in the folder's place, so its
    // destructor meets the link. The target has the same last name, tv-2, so a check of the name
    // alone would not tell them apart.
    auto folder = PrivateFolder::create(canonical_root, "tv-", "tv-2");
    ASSERT_TRUE(folder.has_value());
    // Replaced by a link to a folder elsewhere: the link's target is not ours to remove.
    fs::remove(folder->path());
    fs::create_directories(elsewhere / "tv-2");
    fs::create_directory_symlink(elsewhere / "tv-2", folder->path());
  }
  EXPECT_TRUE(fs::exists(elsewhere / "tv-2"));
}

TEST(RemoveStalePrivateFolders, RemovesOnlyStaleRealFoldersWithThePrefix) {
  TempDir root;
  for (const char* name : {"tv-stale", "tv-live", "other-stale"}) fs::create_directories(root / name / "inner");
  std::ofstream(root / "tv-file-stale") << "x";
  TempDir target;
  fs::create_directory_symlink(target.path(), root / "tv-link-stale");
  // The file and the link match both the prefix and the function, so their type alone keeps them.
  remove_stale_private_folders(root.path(), "tv-", [](std::string_view name) { return name.ends_with("stale"); });
  EXPECT_FALSE(fs::exists(root / "tv-stale"));
  EXPECT_TRUE(fs::exists(root / "tv-live"));
  EXPECT_TRUE(fs::exists(root / "other-stale"));
  EXPECT_TRUE(fs::exists(root / "tv-file-stale"));
  EXPECT_TRUE(fs::is_symlink(root / "tv-link-stale"));
  EXPECT_TRUE(fs::exists(target.path()));
  // A missing root must simply return, without an exception.
  remove_stale_private_folders(root / "missing", "tv-", [](std::string_view) { return true; });
}

}  // namespace
}  // namespace tallyvane::util
