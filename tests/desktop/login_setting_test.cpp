#include "desktop/login_setting.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/xdg_autostart.hpp"
#include "support/temp_dir.hpp"

namespace tallyvane::desktop {
namespace {

namespace fs = std::filesystem;

TEST(LoginSetting, AnswersTheStateReadBackFromTheEntry) {
  testing::TempDir dir;
  const fs::path entry = dir / "autostart" / "app.tallyvane.desktop.desktop";
  platform::XdgAutostart autostart(entry, "/usr/bin/tallyvane");
  EXPECT_EQ(read_startup_setting(&autostart).value(), false);
  EXPECT_EQ(apply_startup_setting(&autostart, true).value(), true);
  EXPECT_TRUE(fs::exists(entry));
  EXPECT_EQ(read_startup_setting(&autostart).value(), true);

  // Switched off in the desktop's startup settings: off, until it is turned on again here.
  std::ofstream(entry) << "[Desktop Entry]\nExec=/usr/bin/tallyvane\nX-GNOME-Autostart-enabled=false\n";
  EXPECT_EQ(read_startup_setting(&autostart).value(), false);
  EXPECT_EQ(apply_startup_setting(&autostart, true).value(), true);

  EXPECT_EQ(apply_startup_setting(&autostart, false).value(), false);
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(apply_startup_setting(&autostart, false).value(), false);
}

TEST(LoginSetting, ReportsWhatTheSystemRefused) {
  testing::TempDir dir;
  // The autostart folder cannot be made: a file has its name.
  std::ofstream(dir / "autostart") << "x";
  platform::XdgAutostart refusing(dir / "autostart" / "app.tallyvane.desktop.desktop", "/usr/bin/tallyvane");
  EXPECT_EQ(apply_startup_setting(&refusing, true).error(),
            "The system login setting could not be changed. Check your system permissions.");
  EXPECT_EQ(read_startup_setting(&refusing).value(), false);  // the real state afterwards

  // The entry's name is taken by a folder: it can be neither read nor removed.
  fs::create_directories(dir / "taken.desktop" / "inside");
  platform::XdgAutostart unreadable(dir / "taken.desktop", "/usr/bin/tallyvane");
  EXPECT_EQ(read_startup_setting(&unreadable).error(), "The system login setting could not be read.");
  EXPECT_EQ(apply_startup_setting(&unreadable, false).error(),
            "The system login setting could not be changed. Check your system permissions.");
  // Without the program's own path there is no entry to write.
  platform::XdgAutostart no_program(dir / "x.desktop", std::nullopt);
  EXPECT_EQ(apply_startup_setting(&no_program, true).error(),
            "The system login setting could not be changed. Check your system permissions.");

  EXPECT_EQ(read_startup_setting(nullptr).error(), "The system login setting could not be read.");
  EXPECT_EQ(apply_startup_setting(nullptr, true).error(),
            "The system login setting could not be changed. Check your system permissions.");
}

// An entry removed, then a folder in its place before the read-back.
class VanishingAutostart final : public platform::Autostart {
 public:
  std::expected<bool, std::string> is_enabled() override { return std::unexpected(std::string("unreadable")); }
  std::expected<void, std::string> enable() override { return {}; }
  std::expected<void, std::string> disable() override { return {}; }
};

TEST(LoginSetting, AChangeThatCannotBeReadBackIsNotConfirmed) {
  VanishingAutostart autostart;
  EXPECT_EQ(apply_startup_setting(&autostart, true).error(), "The changed login setting could not be verified.");
}

}  // namespace
}  // namespace tallyvane::desktop
