// The save and open dialogs start in the home folder, wherever the program was started from (the
// OnDisplay entry runs this under Xvfb).
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/desktop_probe.hpp"
#include "support/temp_dir.hpp"

namespace tallyvane::platform {
namespace {

TEST(FileDialogsOnDisplay, StartInTheHomeFolder) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (the OnDisplay entry gives one)";
  testing::TempDir home;
  const std::string folder = std::filesystem::canonical(home.path()).string();
  for (const char* mode : {"save", "open"}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(testing::run_desktop_probe({"file-folder", mode}, {{"HOME", folder}}), folder);
  }
}

}  // namespace
}  // namespace tallyvane::platform
