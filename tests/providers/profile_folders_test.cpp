/*
 * Checks how a provider's local profile folder is validated, defaulted and resolved, using real
 * folders, files and links in a temporary home. Each test builds its own ProfileTestHome, puts the
 * needed entries in place and calls the code under test with a fake environment. The result, a
 * path or an error, is flattened to prefixed text by outcome and compared with text built by at or
 * error. Validation comes first, then the defaults, then the resolver that picks between the two.
 */
#include "providers/profile_folders.hpp"

#include <gtest/gtest.h>

#include "providers/profile_test_home.hpp"

namespace tallyvane::providers {
namespace {

using core::CoreProvider;

using testing::make_cursor_database;
using testing::ProfileTestHome;
using testing::write_file;

// The sentences are compared word for word, so a change of wording in the program has to be
// repeated here.
constexpr std::string_view k_choose_absolute = "Choose an absolute local profile directory under your home folder.";
constexpr std::string_view k_cannot_open = "The local profile directory could not be opened.";
constexpr std::string_view k_inside_home = "Choose a local profile directory inside your own home folder.";
constexpr std::string_view k_no_profile = "No supported provider profile was found in that directory.";

// The prefix keeps a path from matching an error with the same text. Comparing text is also
// stricter than comparing paths: std::filesystem::path treats a//b and a/b as equal, while here
// the extra separator would fail the test.
std::string outcome(const std::expected<std::filesystem::path, std::string>& result) {
  return result ? "path:" + result->string() : "error:" + result.error();
}
std::string at(const std::filesystem::path& path) { return "path:" + path.string(); }
std::string error(std::string_view text) { return "error:" + std::string(text); }

// An existing folder whose absolute path text is exactly `length` bytes, inside `base`.
std::filesystem::path folder_of_length(const std::filesystem::path& base, std::size_t length) {
  // The base must be at least two bytes shorter than the wanted length, to leave room for a
  // separator and one letter. A base that is already long enough skips the loop and comes back
  // unchanged, so callers assert the final size.
  std::string text = base.string();
  while (text.size() < length) {
    const std::size_t room = length - text.size() - 1;  // after the separator
    // Keep the last component at least one byte long.
    const std::size_t part = room > 201 ? 200 : room;
    // With 203 bytes missing, room is 202: this round adds a separator and 200 letters, and the
    // next adds a separator and one letter. With 202 missing, room is 201 and all of it goes into
    // one component, because stopping at 200 would leave a single byte, enough for a bare
    // separator and no name.
    text += '/';
    text.append(part, 'd');
  }
  std::filesystem::create_directories(text);
  return text;
}

// All cases ask for Codex, and the folders that matter hold a sessions folder, which counts as a
// Codex profile. A refusal therefore comes from the path or its location and not from a missing
// marker.
TEST(ValidateProfileDirectory, RefusesFoldersOutsideTheRules) {
  ProfileTestHome machine;
  const auto& home = machine.home();
  ProfileTestHome::make_folder(home / "codex" / "sessions");
  ProfileTestHome::make_folder(machine.outside() / "codex" / "sessions");
  // The two links tell apart where a link stands from where it leads. Both stand in the home, but
  // the one leading outside is refused, and the one leading to codex is accepted and reported as
  // codex itself.
  std::filesystem::create_directory_symlink(machine.outside() / "codex", home / "link-out");
  std::filesystem::create_directory_symlink(home / "codex", home / "link-in");
  write_file(home / "file", "x");

  // 1,024 bytes is the longest text accepted. The sessions folder below it has a path of 1,033
  // bytes, so the limit applies to the chosen folder and not to what is looked up inside it.
  const auto exact = folder_of_length(home / "long", 1'024);
  ProfileTestHome::make_folder(exact / "sessions");
  ASSERT_EQ(exact.string().size(), 1'024u);
  const auto too_long = folder_of_length(home / "longer", 1'025);
  ProfileTestHome::make_folder(too_long / "sessions");
  // One byte over the limit. The folder exists and holds a marker, so its length is the sole
  // reason left for the refusal.
  ASSERT_EQ(too_long.string().size(), 1'025u);

  struct Case {
    std::string text;
    std::string expected;
  };
  // Accepted paths come back resolved, without doubled separators, dots or links. The explicit
  // length 9 keeps the null byte and the two characters after it; without it the text would end at
  // codex and name a valid folder. Going up twice from the home reaches the temporary root, so the
  // path through outside starts with the home's text and still leaves it. The home itself is
  // refused too, also when it is reached through codex and back.
  const Case cases[] = {
      {(home / "codex").string(), at(home / "codex")},
      {home.string() + "//codex/./", at(home / "codex")},
      {exact.string(), at(exact)},
      {too_long.string(), error(k_choose_absolute)},
      {"codex", error(k_choose_absolute)},
      {"", error(k_choose_absolute)},
      {"~/codex", error(k_choose_absolute)},
      {(home / "missing").string(), error(k_cannot_open)},
      {home.string() + std::string("/codex\0/x", 9), error(k_cannot_open)},
      {home.string(), error(k_inside_home)},
      {home.string() + "/", error(k_inside_home)},
      {(home / "codex" / "..").string(), error(k_inside_home)},
      {(home / "file").string(), error(k_inside_home)},
      {(machine.outside() / "codex").string(), error(k_inside_home)},
      {(home / ".." / ".." / "outside" / "codex").string(), error(k_inside_home)},
      {(home / "link-out").string(), error(k_inside_home)},
      {(home / "link-in").string(), at(home / "codex")},
      {"/", error(k_inside_home)},
  };
  for (const Case& c : cases) {
    // Cut to 200 bytes so that the two very long paths do not flood a failure message.
    SCOPED_TRACE(c.text.substr(0, 200));
    EXPECT_EQ(outcome(validate_profile_directory(CoreProvider::codex, c.text, machine.environment())), c.expected);
  }
}

TEST(ValidateProfileDirectory, AcceptsOnlyMarkersThatStayInsideTheProfile) {
  ProfileTestHome machine;
  const auto& home = machine.home();
  struct Case {
    const char* name;
    CoreProvider provider;
    // A plain function pointer, so the lambdas below cannot capture anything and receive the
    // machine and the folder as arguments.
    void (*build)(const ProfileTestHome&, const std::filesystem::path& folder);
    bool accepted;
  };
  // Claude needs a projects folder, and Codex needs an auth.json or a folder of current or
  // archived sessions. A marker may be a link, but its target must exist and lie below the profile
  // folder.
  const Case cases[] = {
      {"claude projects folder", CoreProvider::claude,
       [](const ProfileTestHome&, const std::filesystem::path& f) { ProfileTestHome::make_folder(f / "projects"); },
       true},
      {"claude projects file", CoreProvider::claude,
       [](const ProfileTestHome&, const std::filesystem::path& f) { write_file(f / "projects", ""); }, false},
      {"claude projects linked inside", CoreProvider::claude,
       [](const ProfileTestHome&, const std::filesystem::path& f) {
         ProfileTestHome::make_folder(f / "real-projects");
         std::filesystem::create_directory_symlink(f / "real-projects", f / "projects");
       },
       true},
      {"claude projects linked elsewhere in home", CoreProvider::claude,
       [](const ProfileTestHome& m, const std::filesystem::path& f) {
         // The target is inside the home, which is enough for a profile folder but not for a
         // marker: it has to stay inside its own profile.
         ProfileTestHome::make_folder(m.home() / "shared-projects");
         std::filesystem::create_directory_symlink(m.home() / "shared-projects", f / "projects");
       },
       false},
      {"claude projects linked to the profile itself", CoreProvider::claude,
       [](const ProfileTestHome&, const std::filesystem::path& f) {
         // The link resolves to the profile folder itself, which does not count as being inside
         // it.
         std::filesystem::create_directory_symlink(f, f / "projects");
       },
       false},
      {"codex auth file", CoreProvider::codex,
       [](const ProfileTestHome&, const std::filesystem::path& f) { write_file(f / "auth.json", "{}"); }, true},
      {"codex auth as a folder", CoreProvider::codex,
       [](const ProfileTestHome&, const std::filesystem::path& f) { ProfileTestHome::make_folder(f / "auth.json"); },
       true},
      {"codex sessions file only", CoreProvider::codex,
       [](const ProfileTestHome&, const std::filesystem::path& f) { write_file(f / "sessions", ""); }, false},
      {"codex archived sessions", CoreProvider::codex,
       [](const ProfileTestHome&, const std::filesystem::path& f) {
         // A plain file named sessions is no marker, but it must not end the search before
         // archived_sessions is looked at.
         write_file(f / "sessions", "");
         ProfileTestHome::make_folder(f / "archived_sessions");
       },
       true},
      {"codex auth linked out of home", CoreProvider::codex,
       [](const ProfileTestHome& m, const std::filesystem::path& f) {
         write_file(m.outside() / "auth.json", "{}");
         std::filesystem::create_symlink(m.outside() / "auth.json", f / "auth.json");
       },
       false},
      {"codex dangling auth link", CoreProvider::codex,
       [](const ProfileTestHome&, const std::filesystem::path& f) {
         // The target is not created, so the link has a name in the folder but leads to nothing.
         std::filesystem::create_symlink(f / "gone.json", f / "auth.json");
       },
       false},
      {"cursor state database", CoreProvider::cursor,
       [](const ProfileTestHome&, const std::filesystem::path& f) { make_cursor_database(f, std::nullopt); }, true},
      {"cursor user folder linked out", CoreProvider::cursor,
       [](const ProfileTestHome& m, const std::filesystem::path& f) {
         // The database is a real one. Just the User folder above it is a link, so the check has
         // to resolve the whole path and not merely its last component.
         make_cursor_database(m.outside() / "cursor", std::nullopt);
         std::filesystem::create_directory_symlink(m.outside() / "cursor" / "User", f / "User");
       },
       false},
      {"nothing", CoreProvider::cursor, [](const ProfileTestHome&, const std::filesystem::path&) {}, false},
      {"another provider's profile", CoreProvider::claude,
       [](const ProfileTestHome&, const std::filesystem::path& f) { write_file(f / "auth.json", "{}"); }, false},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case keeps the markers of one case from satisfying the next.
    const auto folder = home / ("profile-" + std::to_string(index++));
    // Made before build runs, because the case that builds nothing still needs an existing folder;
    // otherwise it would fail as one that cannot be opened.
    ProfileTestHome::make_folder(folder);
    c.build(machine, folder);
    EXPECT_EQ(outcome(validate_profile_directory(c.provider, folder.string(), machine.environment())),
              c.accepted ? at(folder) : error(k_no_profile));
  }
}

TEST(ValidateProfileDirectory, NeedsAHomeFolderThatCanBeResolved) {
  ProfileTestHome machine;
  ProfileTestHome::make_folder(machine.home() / "codex" / "sessions");
  // The folder itself is a valid profile, so the three failures below come from HOME alone: unset,
  // relative, and naming a folder that does not exist.
  const std::string folder = (machine.home() / "codex").string();
  const std::string expected = error("Your home directory could not be checked.");
  EXPECT_EQ(outcome(validate_profile_directory(CoreProvider::codex, folder, testing::fake_environment({}))), expected);
  EXPECT_EQ(outcome(validate_profile_directory(CoreProvider::codex, folder,
                                               testing::fake_environment({{"HOME", "relative/home"}}))),
            expected);
  EXPECT_EQ(
      outcome(validate_profile_directory(CoreProvider::codex, folder,
                                         testing::fake_environment({{"HOME", (machine.home() / "missing").string()}}))),
      expected);
}

TEST(DefaultProviderDirectory, UsesTheEnvironmentValueAsItStands) {
  ProfileTestHome machine;
  const auto& home = machine.home();
  struct Case {
    CoreProvider provider;
    std::map<std::string, std::string, std::less<>> environment;
    std::string expected;
  };
  // The folders named here are not created, and relative values come back unchanged: a default is
  // neither checked nor made absolute. Codex ignores the variable that belongs to Claude.
  const Case cases[] = {
      {CoreProvider::claude, {}, at(home / ".claude")},
      {CoreProvider::claude, {{"CLAUDE_CONFIG_DIR", "/elsewhere/claude"}}, at("/elsewhere/claude")},
      {CoreProvider::claude, {{"CLAUDE_CONFIG_DIR", "relative/claude"}}, at("relative/claude")},
      {CoreProvider::claude, {{"CLAUDE_CONFIG_DIR", ""}}, at("")},
      {CoreProvider::codex, {}, at(home / ".codex")},
      {CoreProvider::codex, {{"CODEX_HOME", "relative-codex"}}, at("relative-codex")},
      {CoreProvider::codex, {{"CLAUDE_CONFIG_DIR", "/claude"}}, at(home / ".codex")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(core::core_provider_id(c.provider)) + " " + std::to_string(c.environment.size()));
    EXPECT_EQ(outcome(default_provider_directory(c.provider, machine.environment(c.environment))), c.expected);
  }
  for (CoreProvider provider : {CoreProvider::claude, CoreProvider::codex, CoreProvider::cursor}) {
    SCOPED_TRACE(core::core_provider_id(provider));
    // The providers' own variables are set, yet without HOME the call still fails, so an override
    // does not replace the home folder.
    const auto no_home = testing::fake_environment({{"CODEX_HOME", "/codex"}, {"CLAUDE_CONFIG_DIR", "/claude"}});
    EXPECT_EQ(outcome(resolve_provider_directory(provider, std::nullopt, no_home)),
              error("Your home directory could not be found."));
  }
}

TEST(DefaultProviderDirectory, ChoosesCursorsFolderInThreePasses) {
  ProfileTestHome machine;
  const auto config = machine.home() / "xdg-config";
  const auto first = config / "Cursor";
  const auto second = machine.home() / ".config" / "Cursor";
  // With an absolute XDG_CONFIG_HOME its Cursor folder is the first candidate and the one under
  // .config the second. A relative value is ignored, which leaves the one under .config.
  const auto with_xdg = machine.environment({{"XDG_CONFIG_HOME", config.string()}});

  // Nothing anywhere: the first candidate.
  EXPECT_EQ(outcome(default_provider_directory(CoreProvider::cursor, with_xdg)), at(first));
  EXPECT_EQ(outcome(default_provider_directory(CoreProvider::cursor, machine.environment())), at(second));
  EXPECT_EQ(
      outcome(default_provider_directory(CoreProvider::cursor, machine.environment({{"XDG_CONFIG_HOME", "relative"}}))),
      at(second));
  EXPECT_EQ(outcome(default_provider_directory(CoreProvider::cursor, machine.environment({{"XDG_CONFIG_HOME", ""}}))),
            at(second));

  // A state database that is a folder does not count; one that is a file does.
  ProfileTestHome::make_folder(first / "User" / "globalStorage" / "state.vscdb");
  make_cursor_database(second, std::nullopt);
  EXPECT_EQ(outcome(default_provider_directory(CoreProvider::cursor, with_xdg)), at(second));

  // A readable sign-in wins over a database without one.
  std::filesystem::remove_all(first);
  make_cursor_database(first, std::nullopt);
  // Both candidates now have a database without a sign-in, so the order of the candidates decides.
  EXPECT_EQ(outcome(default_provider_directory(CoreProvider::cursor, with_xdg)), at(first));
  std::filesystem::remove_all(second);
  make_cursor_database(second, "signed-in-token");
  // The first candidate still has its database, but the pass that looks for a sign-in covers both
  // candidates before a mere database counts.
  EXPECT_EQ(outcome(default_provider_directory(CoreProvider::cursor, with_xdg)), at(second));
}

TEST(ResolveProviderDirectory, ChecksAGivenFolderAndLeavesTheDefaultUnchecked) {
  ProfileTestHome machine;
  ProfileTestHome::make_folder(machine.home() / "work-claude" / "projects");
  const auto environment = machine.environment();
  EXPECT_EQ(
      outcome(resolve_provider_directory(CoreProvider::claude, (machine.home() / "work-claude").string(), environment)),
      at(machine.home() / "work-claude"));
  EXPECT_EQ(outcome(resolve_provider_directory(CoreProvider::claude, std::string("relative"), environment)),
            error(k_choose_absolute));
  // No .claude folder was created, so this default would be refused if it went through the same
  // validation as a given folder.
  EXPECT_EQ(outcome(resolve_provider_directory(CoreProvider::claude, std::nullopt, environment)),
            at(machine.home() / ".claude"));
}

}  // namespace
}  // namespace tallyvane::providers
