#include "platform/known_folders.hpp"

#include <gtest/gtest.h>

#include "support/fake_environment.hpp"

namespace tallyvane::platform {
namespace {

TEST(KnownFolders, TakesTheHomeFolderFromAnAbsoluteHome) {
  using testing::fake_environment;
  EXPECT_EQ(home_folder(fake_environment({{"HOME", "/home/ada"}})), std::filesystem::path("/home/ada"));
  EXPECT_EQ(home_folder(fake_environment({{"HOME", "home/ada"}})), std::nullopt);
  EXPECT_EQ(home_folder(fake_environment({{"HOME", ""}})), std::nullopt);
  EXPECT_EQ(home_folder(fake_environment({})), std::nullopt);
}

}  // namespace
}  // namespace tallyvane::platform
