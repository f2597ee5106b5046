/*
 * Exercises capped reads and atomic replacement of files inside a fresh temporary folder per test.
 * Reads are checked for the exact failure they report, because callers act on the kind. Writes go
 * to a temporary file that is then renamed over the target, so the failure tests look at three
 * things: the stage reported, what became of the temporary file, and whether the old content
 * survived.
 */
#include "util/file_io.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tallyvane::util {
namespace {

void put(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(ReadFileCapped, ReadsUpToTheCapAndRefusesOneByteMore) {
  testing::TempDir dir;
  put(dir / "f", std::string(10, 'x'));
  EXPECT_EQ(read_file_capped(dir / "f", 10).value(), std::string(10, 'x'));
  // The cap is inclusive: 10 bytes pass with a cap of 10 and are refused with 9, not cut short.
  EXPECT_EQ(read_file_capped(dir / "f", 9).error(), ReadFailure::too_large);
}

TEST(ReadFileCapped, ClassifiesWhatIsNotAReadableFile) {
  testing::TempDir dir;
  put(dir / "f", "x");
  std::filesystem::create_symlink(dir / "f", dir / "link");
  EXPECT_EQ(read_file_capped(dir / "missing", 10).error(), ReadFailure::not_found);
  EXPECT_EQ(read_file_capped(dir.path(), 10).error(), ReadFailure::not_a_file);
  EXPECT_EQ(read_file_capped(dir / "link", 10).value(), "x");
  // The link leads to a regular file, so the refusal comes from the link itself.
  EXPECT_EQ(read_file_capped(dir / "link", 10, FollowLinks::no).error(), ReadFailure::not_a_file);
  // A name the file system cannot hold fails at open, which callers tell apart from a failed read.
  EXPECT_EQ(read_file_capped(dir / std::string(300, 'n'), 10).error(), ReadFailure::cannot_open);
}

TEST(WriteFileAtomically, ReplacesTheTargetAndLeavesNoTemporaryFile) {
  testing::TempDir dir;
  put(dir / "t.json", "old");
  ASSERT_TRUE(write_file_atomically(dir / "t.json", temp_path_with_pid(dir / "t.json"), "new", {.mode = 0640}));
  EXPECT_EQ(read_file_capped(dir / "t.json", 100).value(), "new");
  EXPECT_FALSE(std::filesystem::exists(temp_path_with_pid(dir / "t.json")));
  struct stat info {};
  ASSERT_EQ(::stat((dir / "t.json").c_str(), &info), 0);
  // st_mode also carries the file type, so only the permission bits are compared.
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST(WriteFileAtomically, FailedRenameKeepsTheOldFileAndRemovesTheTemporaryFile) {
  testing::TempDir dir;
  std::filesystem::create_directory(dir / "target");  // a folder cannot be replaced by a file
  put(dir / "target" / "inner", "kept");
  // Writing the temporary file succeeds and only the rename onto a folder fails, which is the one
  // path where a finished temporary file has to be cleaned up.
  auto result = write_file_atomically(dir / "target", dir / "target.tmp", "new");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().stage, WriteStage::rename);
  EXPECT_FALSE(std::filesystem::exists(dir / "target.tmp"));
  EXPECT_EQ(read_file_capped(dir / "target" / "inner", 100).value(), "kept");
}

TEST(WriteFileAtomically, ExclusiveCreationLeavesAnExistingTemporaryFileAlone) {
  testing::TempDir dir;
  put(dir / "x.tmp", "someone else's");
  // Creation fails because x.tmp exists. The cleanup seen in the rename failure must not run here,
  // since it would delete a file this call did not create.
  auto result = write_file_atomically(dir / "x", dir / "x.tmp", "new", {.creation = TempCreation::exclusive});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().stage, WriteStage::create);
  EXPECT_EQ(read_file_capped(dir / "x.tmp", 100).value(), "someone else's");
  EXPECT_FALSE(std::filesystem::exists(dir / "x"));
}

TEST(TempPathWithPid, ReplacesTheExtension) {
  // Only the last extension goes: with process id 42 the name ends in "v1.tmp-42". The folder
  // stays the same, which keeps the later rename within one file system.
  EXPECT_EQ(temp_path_with_pid("/d/quota-snapshots-v1.json"),
            std::filesystem::path("/d/quota-snapshots-v1.tmp-" + std::to_string(::getpid())));
}

}  // namespace
}  // namespace tallyvane::util
