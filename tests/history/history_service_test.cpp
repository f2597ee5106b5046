/*
 * Checks that prepare_extract_folder creates or reuses "history-extract-v1" inside the given data
 * folder and returns its path, and that it gives nullopt when there is no data folder or when a
 * link or plain file holds that name.
 */
#include "history/history_service.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace tallyvane::history {
namespace {

TEST(HistoryExtractFolder, IsCreatedInTheDataFolderUnlessItIsALink) {
  testing::TempDir dir;
  // Neither "data" nor the folder below it exists yet, so the call has to create the missing
  // parents too.
  const auto data = dir / "data" / "app.tallyvane.desktop";
  EXPECT_EQ(prepare_extract_folder(data), data / "history-extract-v1");
  EXPECT_TRUE(std::filesystem::is_directory(data / "history-extract-v1"));
  std::ofstream(data / "history-extract-v1" / "kept") << "x";
  EXPECT_EQ(prepare_extract_folder(data), data / "history-extract-v1");  // an existing folder is used as it is
  EXPECT_TRUE(std::filesystem::exists(data / "history-extract-v1" / "kept"));

  EXPECT_EQ(prepare_extract_folder(std::nullopt), std::nullopt);

  std::filesystem::create_directories(dir / "elsewhere");
  std::filesystem::create_directories(dir / "linked");
  std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "linked" / "history-extract-v1");
  EXPECT_EQ(prepare_extract_folder(dir / "linked"), std::nullopt);
  // A dangling link looks absent to any check that follows links; the last expectation shows that
  // nothing was created through it at its target.
  std::filesystem::create_directories(dir / "dangling");
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling" / "history-extract-v1");
  EXPECT_EQ(prepare_extract_folder(dir / "dangling"), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));

  std::filesystem::create_directories(dir / "file");
  std::ofstream(dir / "file" / "history-extract-v1") << "not a folder";
  EXPECT_EQ(prepare_extract_folder(dir / "file"), std::nullopt);
}

}  // namespace
}  // namespace tallyvane::history
