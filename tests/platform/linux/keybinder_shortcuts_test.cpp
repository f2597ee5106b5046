// Global shortcuts as real key grabs on an X display (the OnDisplay entry runs this under Xvfb):
// keys typed through XTest reach the handler, and a combination another client holds is refused.
#include <cstdlib>

#include <gtest/gtest.h>

#include "support/desktop_probe.hpp"

namespace tallyvane::platform {
namespace {

TEST(GlobalShortcutsOnDisplay, GrabsReleasesAndRefusesTakenKeys) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (the OnDisplay entry gives one)";
  const std::string m = "CommandOrControl+Shift+M";
  const std::string k = "CommandOrControl+Alt+K";
  const std::string j = "CommandOrControl+Alt+J";
  struct Case {
    const char* what;
    std::vector<std::string> steps;
    std::string output;
  } cases[] = {
      {"a press reaches the handler until released",
       {"register:" + m, "press:" + m, "unregister:" + m, "press:" + m},
       "register ok\npress 1\nunregister ok\npress 0"},
      {"other keys do not", {"register:" + m, "press:" + j}, "register ok\npress 0"},
      {"another client holds it", {"grab-elsewhere:" + k, "register:" + k, "register:" + j, "press:" + j},
       "grab-elsewhere ok\nregister failed\nregister ok\npress 1"},
      {"twice, or released without a grab", {"register:" + m, "register:" + m, "unregister:" + j},
       "register ok\nregister failed\nunregister failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> arguments{"shortcuts"};
    arguments.insert(arguments.end(), c.steps.begin(), c.steps.end());
    EXPECT_EQ(testing::run_desktop_probe(arguments), c.output);
  }
}

}  // namespace
}  // namespace tallyvane::platform
