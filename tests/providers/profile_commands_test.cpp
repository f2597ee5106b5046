#include "providers/profile_commands.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "providers/profile_test_home.hpp"

namespace tallyvane::providers {
namespace {

using core::CoreProvider;

using testing::ProfileTestHome;
using testing::write_file;

std::string reply(const platform::CommandResult& result) {
  return result ? "ok:" + result->text : "rejected:" + result.error().value.text;
}
std::string json_string(std::string_view text) {
  std::string out;
  util::append_json_string(out, text);
  return out;
}

TEST(ValidateProfileCommand, RepliesTheCanonicalFolder) {
  ProfileTestHome machine;
  ProfileTestHome::make_folder(machine.home() / "work" / "projects");
  std::filesystem::create_directory_symlink(machine.home() / "work", machine.home() / "alias");
  EXPECT_EQ(reply(validate_profile(CoreProvider::claude, (machine.home() / "alias").string(), machine.environment())),
            "ok:" + json_string((machine.home() / "work").string()));
  EXPECT_EQ(reply(validate_profile(CoreProvider::claude, "work", machine.environment())),
            "rejected:" + json_string("Choose an absolute local profile directory under your home folder."));
}

TEST(ValidateProfileCommand, RefusesTheDefaultFolderInAnyForm) {
  ProfileTestHome machine;
  const auto& home = machine.home();
  ProfileTestHome::make_folder(home / ".codex" / "sessions");
  std::filesystem::create_directory_symlink(home / ".codex", home / "codex-link");
  testing::make_cursor_database(home / ".config" / "Cursor", "token");
  ProfileTestHome::make_folder(home / "claude-config" / "projects");
  const std::string refused =
      "rejected:" +
      json_string("This is the default provider profile. Use its connection above instead of adding it twice.");

  struct Case {
    CoreProvider provider;
    std::string text;
    std::map<std::string, std::string, std::less<>> environment;
  };
  const Case cases[] = {
      {CoreProvider::codex, (home / ".codex").string(), {}},
      {CoreProvider::codex, home.string() + "/.codex/", {}},
      {CoreProvider::codex, (home / "codex-link").string(), {}},
      {CoreProvider::codex, (home / ".codex").string(), {{"CODEX_HOME", (home / "codex-link").string()}}},
      {CoreProvider::cursor, (home / ".config" / "Cursor").string(), {}},
      {CoreProvider::claude,
       (home / "claude-config").string(),
       {{"CLAUDE_CONFIG_DIR", (home / "claude-config").string()}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(reply(validate_profile(c.provider, c.text, machine.environment(c.environment))), refused);
  }
  // Another folder of the same provider is a second profile.
  EXPECT_EQ(reply(validate_profile(CoreProvider::codex, (home / ".codex").string(),
                                   machine.environment({{"CODEX_HOME", (home / "missing").string()}}))),
            "ok:" + json_string((home / ".codex").string()));
}

TEST(ValidateProfileCommand, RepliesAFolderNameThatIsNotUtf8AsValidText) {
  ProfileTestHome machine;
  const auto folder = machine.home() / "caf\xE9";
  ProfileTestHome::make_folder(folder / "sessions");
  EXPECT_EQ(reply(validate_profile(CoreProvider::codex, folder.string(), machine.environment())),
            "ok:" + json_string(machine.home().string() + "/caf\xEF\xBF\xBD"));
}

TEST(DiscoverLocalProviders, ReportsDefaultProfilesAmongTheFirstThreeAsked) {
  ProfileTestHome machine;
  const auto& home = machine.home();
  ProfileTestHome::make_folder(home / ".codex" / "sessions");
  ProfileTestHome::make_folder(home / ".claude" / "projects");
  testing::make_cursor_database(home / ".config" / "Cursor", std::nullopt);
  const auto environment = machine.environment();

  using enum CoreProvider;
  struct Case {
    std::vector<CoreProvider> asked;
    std::string expected;
  };
  const Case cases[] = {
      {{codex, codex, codex, claude}, R"(["codex","codex","codex"])"},
      {{cursor, claude}, R"(["cursor","claude"])"},
      {{claude, codex, cursor}, R"(["claude","codex","cursor"])"},
      {{}, "[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(reply(discover_local_providers(c.asked, environment)), "ok:" + c.expected);
  }
  const std::vector<CoreProvider> all{claude, codex, cursor};
  EXPECT_EQ(reply(discover_local_providers(all, testing::fake_environment({}))), "ok:[]");
}

TEST(DiscoverLocalProviders, TestsMarkersInTheFolderItselfWithLinksFollowed) {
  ProfileTestHome machine;
  const auto& home = machine.home();
  ProfileTestHome::make_folder(home / ".codex" / "auth.json");  // a folder: not a sign-in file
  ProfileTestHome::make_folder(machine.outside() / "projects");
  ProfileTestHome::make_folder(home / ".claude");
  std::filesystem::create_directory_symlink(machine.outside() / "projects", home / ".claude" / "projects");
  ProfileTestHome::make_folder(home / ".config" / "Cursor" / "User" / "globalStorage" / "state.vscdb");

  using enum CoreProvider;
  const std::vector<CoreProvider> all{claude, codex, cursor};
  EXPECT_EQ(reply(discover_local_providers(all, machine.environment())), R"(ok:["claude"])");

  write_file(home / ".codex" / "archived_sessions", "");
  ProfileTestHome::make_folder(home / ".codex" / "sessions");
  EXPECT_EQ(reply(discover_local_providers(all, machine.environment())), R"(ok:["claude","codex"])");

  const auto elsewhere = machine.outside() / "codex-home";
  write_file(elsewhere / "auth.json", "{}");
  EXPECT_EQ(
      reply(discover_local_providers(std::vector{codex}, machine.environment({{"CODEX_HOME", elsewhere.string()}}))),
      R"(ok:["codex"])");
}

}  // namespace
}  // namespace tallyvane::providers
