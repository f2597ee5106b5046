#include "additional/local/cli_runner.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "additional/local/byteplus_ark_job.hpp"
#include "additional/local/cli_fixtures.hpp"
#include "additional/local/qoder_exchange.hpp"
#include "providers/codex_fixtures.hpp"

namespace tallyvane::local {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using testing::CliRunTest;
using testing::fake_environment;
using testing::FakeCli;
using testing::TempDir;

// Sets just what the search reads, the variables and the system folders. The map takes exactly the
// variables given, so leaving out PATH or HOME stands for a machine without it.
CliSettings search_settings(std::map<std::string, std::string, std::less<>> variables,
                            std::vector<fs::path> system_folders) {
  CliSettings settings;
  settings.environment = fake_environment(std::move(variables));
  settings.system_folders = std::move(system_folders);
  return settings;
}

// Order matters in these comparisons. Newer Node versions come first within one manager's folder
// (v20.0.0 before v18.0.0), and the .nvm versions come before the .fnm ones even where those are
// older or newer.
TEST(CliSearchFolders, FollowThePathThenTheSystemAndProfileFoldersThenNodeVersions) {
  TempDir home;
  fs::create_directories(home / ".nvm/versions/node/v18.0.0");
  fs::create_directories(home / ".nvm/versions/node/v20.0.0");
  fs::create_directories(home / ".fnm/node-versions/v16.0.0");
  // Empty, relative and quoted entries would be resolved against the working folder: left out.
  const auto settings =
      search_settings({{"PATH", "/usr/bin::relative/bin:\"/quoted;dir\":/opt/tools//:"}, {"HOME", home.path()}},
                      {"/system/a", "/system/b"});
  // The bin folders below home are not created, so the list holds candidates whether or not they
  // exist. "/opt/tools//" must lose its trailing slashes, since a path with them does not compare
  // equal to "/opt/tools".
  const std::vector<fs::path> expected = {
      "/usr/bin",
      "/opt/tools",
      "/system/a",
      "/system/b",
      home / ".local/bin",
      home / ".arkcli-bp/bin",
      home / ".nvm/versions/node/v20.0.0/bin",
      home / ".nvm/versions/node/v18.0.0/bin",
      home / ".fnm/node-versions/v16.0.0/installation/bin",
  };
  EXPECT_EQ(cli_search_folders(k_ark_profile_folders, settings), expected);

  // Without a home folder: PATH and the system folders only. Without PATH: no entries of it.
  EXPECT_EQ(cli_search_folders(k_qoder_profile_folders, search_settings({{"PATH", "/usr/bin"}}, {"/system"})),
            (std::vector<fs::path>{"/usr/bin", "/system"}));
  // The same home folder gives .qoder/bin in place of .arkcli-bp/bin: the tool's own folder
  // depends on the list passed in, while the Node folders are shared.
  EXPECT_EQ(cli_search_folders(k_qoder_profile_folders, search_settings({{"HOME", home.path()}}, {})),
            (std::vector<fs::path>{home / ".local/bin", home / ".qoder/bin", home / ".nvm/versions/node/v20.0.0/bin",
                                   home / ".nvm/versions/node/v18.0.0/bin",
                                   home / ".fnm/node-versions/v16.0.0/installation/bin"}));
}

// One fixture tree per case: "p1", "p2" are the PATH folders, "sys" the system folder and "home"
// the home folder, all below the tree's root.
TEST(CliFindExecutable, TakesTheFirstExecutableFileInSearchOrder) {
  enum class Entry { executable, plain_file, folder, link_to_executable, dangling_link };
  struct Case {
    const char* name;
    // Entries are created in the order listed. Several cases list the losing file first, so that a
    // result following creation order would fail.
    std::vector<std::pair<const char*, Entry>> tree;
    bool qoder;            // the Qoder names and profile folders, else the Ark ones
    const char* expected;  // relative to the root; nullptr: none
  };
  const auto exe = Entry::executable;
  const Case cases[] = {
      {"PATH before the profile folder", {{"p1/arkcli", exe}, {"home/.arkcli-bp/bin/arkcli", exe}}, false, "p1/arkcli"},
      {"earlier PATH folder", {{"p2/arkcli", exe}, {"p1/arkcli", exe}}, false, "p1/arkcli"},
      {"system folder before the profile folders",
       {{"home/.local/bin/arkcli", exe}, {"sys/arkcli", exe}},
       false,
       "sys/arkcli"},
      {"PATH before the system folder", {{"sys/arkcli", exe}, {"p2/arkcli", exe}}, false, "p2/arkcli"},
      {".local/bin before the tool's own folder",
       {{"home/.arkcli-bp/bin/arkcli", exe}, {"home/.local/bin/arkcli", exe}},
       false,
       "home/.local/bin/arkcli"},
      {"the tool's own folder", {{"home/.arkcli-bp/bin/arkcli", exe}}, false, "home/.arkcli-bp/bin/arkcli"},
      {"a Node.js version's bin folder last",
       {{"home/.nvm/versions/node/v20.0.0/bin/arkcli", exe}},
       false,
       "home/.nvm/versions/node/v20.0.0/bin/arkcli"},
      {"a folder of that name is skipped", {{"p1/arkcli", Entry::folder}, {"p2/arkcli", exe}}, false, "p2/arkcli"},
      {"a file the user may not run is skipped",
       {{"p1/arkcli", Entry::plain_file}, {"p2/arkcli", exe}},
       false,
       "p2/arkcli"},
      {"a dangling link is skipped", {{"p1/arkcli", Entry::dangling_link}, {"p2/arkcli", exe}}, false, "p2/arkcli"},
      {"a link to an executable is taken as the link", {{"p1/arkcli", Entry::link_to_executable}}, false, "p1/arkcli"},
      {"a Windows name is not the Linux one", {{"p1/arkcli.exe", exe}}, false, nullptr},
      {"nothing installed", {}, false, nullptr},
      {"qodercli before qoder in one folder", {{"p1/qoder", exe}, {"p1/qodercli", exe}}, true, "p1/qodercli"},
      {"qoder in an earlier folder wins", {{"p2/qodercli", exe}, {"p1/qoder", exe}}, true, "p1/qoder"},
      {"qoder on PATH before qodercli in .qoder/bin",
       {{"home/.qoder/bin/qodercli", exe}, {"p1/qoder", exe}},
       true,
       "p1/qoder"},
      {"the Qoder folder", {{"home/.qoder/bin/qoder", exe}}, true, "home/.qoder/bin/qoder"},
      {"the Ark folder is not searched for Qoder", {{"home/.arkcli-bp/bin/qodercli", exe}}, true, nullptr},
  };
  // Each case gets a fresh root, so no file of an earlier case can be found by a later one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    for (const char* folder : {"p1", "p2", "sys", "home"}) fs::create_directories(root / folder);
    for (const auto& [relative, entry] : c.tree) {
      const fs::path path = root / relative;
      fs::create_directories(path.parent_path());
      switch (entry) {
        case Entry::executable:
          testing::write_native(path);
          break;
        case Entry::plain_file:
          // The content starts like a native program, which leaves the missing execute permission
          // as the reason to skip it. The literal is split because E is a hexadecimal digit and
          // would otherwise be read as part of the \x7f escape.
          testing::write_file(path,
                              "\x7f"
                              "ELF");
          fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
          break;
        case Entry::folder:
          fs::create_directories(path);
          break;
        case Entry::link_to_executable:
          // The target lies outside the searched folders and has another name. The expected result
          // is the path of the link, so the search must not resolve it.
          fs::create_symlink(testing::write_native(root / "elsewhere/tool"), path);
          break;
        case Entry::dangling_link:
          fs::create_symlink(root / "missing", path);
          break;
      }
    }
    const auto settings = search_settings(
        {{"PATH", fmt::format("{}:{}", (root / "p1").string(), (root / "p2").string())}, {"HOME", root / "home"}},
        {root / "sys"});
    // Folders are the outer order and names the inner one: qoder in p1 beats qodercli in p2, but
    // within p1 alone qodercli comes first.
    const auto found = c.qoder ? find_cli_executable(k_qoder_executables, k_qoder_profile_folders, settings)
                               : find_cli_executable(k_ark_executables, k_ark_profile_folders, settings);
    if (c.expected) {
      EXPECT_EQ(found, std::optional(root / c.expected));
    } else {
      EXPECT_EQ(found, std::nullopt);
    }
  }
}

TEST(CliUsageJson, AcceptsExactlyOneDocument) {
  struct Case {
    std::string output;
    // Empty means the text must be refused. That differs from the "null" case, whose value is
    // present and holds a JSON null: null is a valid document.
    std::optional<Json> value;
  };
  const Case cases[] = {
      {R"({"a":1})", Json{{"a", 1}}},
      {" \n\t[1,2]\r\n ", Json{1, 2}},
      {"null", Json()},
      {"", {}},
      {"  \n", {}},
      {R"({"a":1} x)", {}},
      {R"({"a":1}{"b":2})", {}},
      {"Signed in as someone", {}},
      {"\"\xff\"", {}},  // not UTF-8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const CliAnswer answer = parse_cli_usage_json(c.output);
    if (c.value) {
      ASSERT_TRUE(answer.has_value()) << answer.error();
      EXPECT_EQ(*answer, *c.value);
    } else {
      ASSERT_FALSE(answer.has_value());
      // Empty, broken, repeated and badly encoded output all give this same message.
      EXPECT_EQ(answer.error(), k_cli_unsupported);
    }
  }
}

// The arguments after the program's name. The first one, "usage", is also the scenario key under
// which the cases below put their step.
constexpr std::array<std::string_view, 4> k_usage_command = {"usage", "plan", "--format", "json"};

TEST_F(CliRunTest, EndsEveryRunWithItsAnswer) {
  struct Case {
    const char* name;
    Json step;  // the fake's step for "usage" (see tests/helpers/fake_ark_cli.cpp)
    std::optional<Json> value;
    std::string_view message = {};
    // Long by default, so that a case about output or exit status is not cut off by time. The
    // cases that must time out use 200 ms to keep the test short.
    std::chrono::milliseconds deadline = 10s;
  };
  // The JSON text is this string plus its two quotes, which makes exactly k_cli_output_limit
  // bytes. One letter more would pass the limit.
  const std::string limit_string(k_cli_output_limit - 2, 'a');
  // Where two things are wrong, the table fixes which message wins: too much output goes before a
  // failing exit code, and a failing exit code before output that is not JSON. A complete document
  // does not save a run whose output stays open until the deadline, even when a grandchild is what
  // holds it open.
  const Case cases[] = {
      {"one document", {{"json", {{"viewer", {{"tenant", "byteplus"}}}}}}, Json{{"viewer", {{"tenant", "byteplus"}}}}},
      {"white space around it", {{"print", "\n  {\"ok\":true}\r\n"}}, Json{{"ok", true}}},
      {"exactly the limit", {{"bytes", k_cli_output_limit}}, Json(limit_string)},
      {"one byte more", {{"bytes", k_cli_output_limit + 1}}, {}, k_cli_too_long},
      {"far more, still writing", {{"bytes", 4 * k_cli_output_limit}, {"end", "hang"}}, {}, k_cli_too_long},
      {"too long and failed", {{"bytes", k_cli_output_limit + 1}, {"code", 1}}, {}, k_cli_too_long},
      {"empty output", {{"print", ""}}, {}, k_cli_unsupported},
      {"text after the document", {{"print", "{\"a\":1}\nDone."}}, {}, k_cli_unsupported},
      {"plain text", {{"print", "You are not signed in.\n"}}, {}, k_cli_unsupported},
      {"valid JSON, exit code 1", {{"json", {{"a", 1}}}, {"code", 1}}, {}, k_cli_failed},
      {"not JSON, exit code 3", {{"print", "error"}, {"code", 3}}, {}, k_cli_failed},
      {"ended by a signal", {{"json", {{"a", 1}}}, {"end", "signal"}}, {}, k_cli_failed},
      {"output closed, still running", {{"json", {{"a", 1}}}, {"end", "close_and_hang"}}, {}, k_cli_not_finished},
      {"silent until the deadline", {{"end", "hang"}}, {}, k_cli_timed_out, 200ms},
      {"answer without an end", {{"json", {{"a", 1}}}, {"end", "hang"}}, {}, k_cli_timed_out, 200ms},
      {"a grandchild holds the output", {{"json", {{"a", 1}}}, {"end", "grandchild"}}, {}, k_cli_timed_out, 200ms},
      {"a grandchild outside the group holds the output",
       {{"json", {{"a", 1}}}, {"end", "escaped_grandchild"}},
       {},
       k_cli_timed_out,
       200ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCli tool("fake_ark_cli", "arkcli", {{"usage", c.step}});
    const CliAnswer answer =
        run_cli_usage_command(tool.program(), k_usage_command, settings_for(tool.folder(), c.deadline));
    if (c.value) {
      ASSERT_TRUE(answer.has_value()) << answer.error();
      EXPECT_EQ(*answer, *c.value);
    } else {
      // The answer is cut to 200 characters in the failure message because it can be almost as
      // long as the output limit.
      ASSERT_FALSE(answer.has_value()) << answer->dump().substr(0, 200);
      EXPECT_EQ(answer.error(), c.message);
    }
    // A step without "end" yields an empty text here, so just the escaped case has its grandchild
    // killed by the test. In the plain grandchild case the run itself must have ended it.
    expect_grandchild_gone(tool, c.step.value("end", "") == "escaped_grandchild");
    // Repeated here although TearDown does the same, so that a leftover is reported under the name
    // of the case that caused it.
    expect_nothing_left();
  }
}

TEST_F(CliRunTest, StartsTheToolWithItsArgumentsVariablesAndAPrivateFolder) {
  FakeCli tool("fake_ark_cli", "arkcli", {{"usage", {{"json", Json::object()}}}});
  ASSERT_TRUE(run_cli_usage_command(tool.program(), k_usage_command, settings_for(tool.folder())).has_value());
  const auto calls = tool.calls();
  // One run must start the tool exactly once.
  ASSERT_EQ(calls.size(), 1u);
  const Json& call = calls[0];
  // The first argument is the full path that was run, not the bare name.
  EXPECT_EQ(call["argv"], Json({tool.program().string(), "usage", "plan", "--format", "json"}));
  // The child environment in the settings says ARKCLI_CALLER_NAME=someone-else. The run must
  // replace that value, while KEEP_ME passes through unchanged.
  EXPECT_EQ(call["env"], Json({{"ARKCLI_NO_UPDATE_NOTIFIER", "1"},
                               {"ARKCLI_CALLER_TYPE", "ai_agent"},
                               {"ARKCLI_CALLER_NAME", "tallyvane"},
                               {"ARKCLI_SKILL_NAME", "arkcli-usage"},
                               {"KEEP_ME", "1"}}));
  // Nothing beyond the three standard streams may be inherited, or the tool could hold the test
  // process's own files and pipes open.
  EXPECT_EQ(call["fds"], Json({0, 1, 2}));
  EXPECT_EQ(call["stdin"], "/dev/null");
  EXPECT_EQ(call["stderr"], "/dev/null");
  EXPECT_EQ(call["own_group"], true);
  // It worked in a folder of its own that is gone now.
  const fs::path folder = call["cwd"].get<std::string>();
  // The runtime folder is made canonical because a process's reported working folder has its links
  // resolved, while the temporary path may contain some.
  EXPECT_EQ(folder.parent_path(), fs::canonical(runtime().path()));
  EXPECT_TRUE(folder.filename().string().starts_with(k_cli_work_folder_prefix));
  // The JSON holds a plain number: octal 0700 is 448, access for the owner alone.
  EXPECT_EQ(call["cwd_mode"], 0700);
  EXPECT_FALSE(fs::exists(folder));
}

// A file that may be executed but does not load and a path that does not exist give the same
// answer. The fixture's TearDown then checks that neither attempt left a working folder or child.
TEST_F(CliRunTest, ReportsAToolThatCannotStart) {
  TempDir tools;
  const fs::path broken = testing::write_native(tools / "arkcli");  // executable, but no program
  EXPECT_EQ(run_cli_usage_command(broken, k_usage_command, settings_for(tools.path())).error(), k_cli_not_started);
  EXPECT_EQ(run_cli_usage_command(tools / "missing", k_usage_command, settings_for(tools.path())).error(),
            k_cli_not_started);
}

}  // namespace
}  // namespace tallyvane::local
