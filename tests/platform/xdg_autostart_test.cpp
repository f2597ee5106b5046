/*
 * Covers the login entry from its text to the file on disk. The text functions are tested on
 * strings: one decides whether an entry is on, the other builds an entry around a program path.
 * XdgAutostart is tested on files in a temporary folder, through enabling, disabling and failing,
 * and the last test checks the location and program chosen from the environment.
 */
#include "platform/xdg_autostart.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/fake_environment.hpp"
#include "support/temp_dir.hpp"

namespace tallyvane::platform {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(XdgAutostart, EnablingWritesAnEntryThatReadsAsEnabled) {
  testing::TempDir dir;
  const auto entry = dir / "config" / "autostart" / "app.tallyvane.desktop.desktop";
  XdgAutostart autostart(entry, "/opt/tallyvane/bin/tallyvane");
  // A missing file counts as off, although an empty entry text counts as on.
  EXPECT_EQ(autostart.is_enabled(), false);
  // Neither config nor autostart exists yet, so enable() must create the folders too.
  ASSERT_TRUE(autostart.enable());
  EXPECT_EQ(autostart.is_enabled(), true);
  EXPECT_EQ(read_file(entry),
            "[Desktop Entry]\nType=Application\nName=Tallyvane\nComment=All your AI usage, one glance.\n"
            "Exec=/opt/tallyvane/bin/tallyvane\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");

  // An entry the user switched off is replaced whole.
  std::ofstream(entry) << "[Desktop Entry]\nHidden=true\nExec=/old\n";
  EXPECT_EQ(autostart.is_enabled(), false);
  ASSERT_TRUE(autostart.enable());
  EXPECT_EQ(autostart.is_enabled(), true);

  // Disabling removes it, and again finds nothing to remove.
  ASSERT_TRUE(autostart.disable());
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_EQ(autostart.is_enabled(), false);
  EXPECT_TRUE(autostart.disable());
}

TEST(XdgAutostart, ReadsWhetherAnEntryLeavesStartAtLoginOn) {
  struct Case {
    const char* text;
    bool enabled;
  };
  // Keys count only inside [Desktop Entry], the later of two equal keys wins, and spaces around
  // the equals sign or a trailing carriage return are ignored. Without a key that switches it off,
  // the entry is on.
  const Case cases[] = {
      {"[Desktop Entry]\nExec=x\n", true},
      {"[Desktop Entry]\nHidden=true\n", false},
      {"[Desktop Entry]\nHidden = true\r\n", false},
      {"[Desktop Entry]\nHidden=false\n", true},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\nX-GNOME-Autostart-enabled=true\n", true},
      {"[Desktop Entry]\n# Hidden=true\n", true},
      {"[Desktop Action x]\nHidden=true\n[Desktop Entry]\nExec=x", true},
      {"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(autostart_entry_enabled(c.text), c.enabled);
  }
}

TEST(XdgAutostart, QuotesTheProgramPathForTheExecLine) {
  struct Case {
    const char* path;
    const char* exec;
  };
  // Two layers of escaping add up: quoting puts a backslash before the dollar sign, double quote,
  // backtick and backslash, then the desktop file's string rule doubles each backslash. So a
  // dollar sign gets two backslashes before it, and one backslash becomes four. Percent is doubled
  // because Exec uses it for field codes.
  const Case cases[] = {
      {"/usr/bin/tallyvane", "Exec=/usr/bin/tallyvane\n"},
      {"/home/ada/My Apps/tallyvane", "Exec=\"/home/ada/My Apps/tallyvane\"\n"},
      {"/opt/a$b\"c`d\\e/tv", "Exec=\"/opt/a\\\\$b\\\\\"c\\\\`d\\\\\\\\e/tv\"\n"},
      {"/opt/100%/tv", "Exec=/opt/100%%/tv\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto text = autostart_entry_text(c.path);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find(c.exec), std::string::npos) << *text;
  }
  // A line break would end the Exec line early, so such a path gets no text.
  EXPECT_EQ(autostart_entry_text("/opt/line\nbreak/tv"), std::nullopt);
}

TEST(XdgAutostart, FailsWhereItCannotReadOrWrite) {
  testing::TempDir dir;
  EXPECT_FALSE(XdgAutostart(std::nullopt, "/usr/bin/tv").is_enabled());
  EXPECT_FALSE(XdgAutostart(std::nullopt, "/usr/bin/tv").enable());
  EXPECT_FALSE(XdgAutostart(dir / "entry.desktop", std::nullopt).enable());

  std::filesystem::create_directories(dir / "folder.desktop");
  EXPECT_FALSE(XdgAutostart(dir / "folder.desktop", "/usr/bin/tv").is_enabled());
  // A regular file stands where a parent folder is needed, which stops even root, unlike
  // permission bits.
  std::ofstream(dir / "file") << "x";
  EXPECT_FALSE(XdgAutostart(dir / "file" / "autostart" / "e.desktop", "/usr/bin/tv").enable());
  EXPECT_FALSE(XdgAutostart(std::nullopt, "/usr/bin/tv").disable());
  // The child matters: an empty folder can be removed like a file, as std::filesystem::remove
  // does, but a filled one cannot.
  std::filesystem::create_directories(dir / "folder.desktop" / "inside");
  EXPECT_FALSE(XdgAutostart(dir / "folder.desktop", "/usr/bin/tv").disable());
}

TEST(XdgAutostart, LivesInTheConfigurationFolderAndStartsThisProgram) {
  testing::TempDir dir;
  // Pointing XDG_CONFIG_HOME at the temporary folder keeps the entry out of the real user's
  // autostart folder.
  auto autostart = make_xdg_autostart(testing::fake_environment({{"XDG_CONFIG_HOME", (dir / "cfg").string()}}));
  ASSERT_TRUE(autostart->enable());
  const std::string text = read_file(dir / "cfg" / "autostart" / "app.tallyvane.desktop.desktop");
  // The link names the running test binary. The match expects a path that needs no quoting or
  // percent doubling.
  EXPECT_NE(text.find("Exec=" + std::filesystem::read_symlink("/proc/self/exe").string() + "\n"), std::string::npos)
      << text;
}

}  // namespace
}  // namespace tallyvane::platform
