#pragma once
// Shared pieces of the command-line provider tests: a compiled fake tool linked into a folder of
// its own under the tool's name with its scenario (tests/helpers/fake_ark_cli.cpp and
// fake_qoder_cli.cpp), and a fixture whose every run must end with nothing left behind: no child
// to reap, no descriptor open, no private working folder.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "additional/local/cli_runner.hpp"
#include "providers/fixtures.hpp"
#include "support/fake_environment.hpp"
#include "support/process_checks.hpp"
#include "support/temp_dir.hpp"

namespace tallyvane::testing {

class FakeCli {
 public:
  // `helper`: "fake_ark_cli" or "fake_qoder_cli"; `name`: the executable name it is found by;
  // `folder`: where it goes (the caller's to remove), else a folder of its own.
  FakeCli(std::string_view helper, std::string_view name, const nlohmann::json& scenario,
          std::optional<std::filesystem::path> folder = std::nullopt)
      : m_name(name) {
    if (!folder) folder = m_own_folder.emplace().path();
    m_folder = *folder;
    std::filesystem::create_directories(m_folder);
    std::filesystem::create_symlink(std::filesystem::path(TALLYVANE_HELPER_DIR) / helper, m_folder / m_name);
    write_file(m_folder / "scenario.json", scenario.dump());
  }

  const std::filesystem::path& folder() const { return m_folder; }
  std::filesystem::path program() const { return m_folder / m_name; }

  // The Ark stand-in's record of each start.
  std::vector<nlohmann::json> calls() const { return json_lines("calls.jsonl"); }
  // The Qoder stand-in's record of its start, and the lines it received.
  nlohmann::json start() const { return nlohmann::json::parse(file_bytes(m_folder / "start.json"), nullptr, false); }
  std::vector<nlohmann::json> received() const { return json_lines("received.jsonl"); }

  std::optional<pid_t> grandchild() const { return read_pid_file(m_folder / "grandchild.pid"); }

 private:
  std::vector<nlohmann::json> json_lines(std::string_view file) const {
    std::vector<nlohmann::json> lines;
    std::ifstream in(m_folder / file);
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line, nullptr, false));
    return lines;
  }

  std::string m_name;
  std::optional<TempDir> m_own_folder;
  std::filesystem::path m_folder;
};

// The child's environment in these tests: a variable to keep and an Ark variable to replace.
inline const std::vector<std::string> k_cli_child_environment = {"PATH=/usr/bin:/bin", "KEEP_ME=1",
                                                                 "ARKCLI_CALLER_NAME=someone-else"};

class CliRunTest : public ::testing::Test {
 protected:
  void SetUp() override { m_descriptors = open_descriptors(); }
  void TearDown() override { expect_nothing_left(); }

  // The tool is looked for on PATH = `path_folder` only (no system folders; the home folder is
  // an empty one of the test), and works in a private folder under the test's runtime folder.
  local::CliSettings settings_for(const std::filesystem::path& path_folder,
                                  std::chrono::milliseconds deadline = std::chrono::seconds(10)) const {
    local::CliSettings settings;
    settings.environment = fake_environment({{"PATH", path_folder.string()},
                                             {"HOME", m_home.path().string()},
                                             {"XDG_RUNTIME_DIR", m_runtime.path().string()}});
    settings.system_folders.clear();
    settings.child_environment = k_cli_child_environment;
    settings.output_deadline = deadline;
    settings.exchange_deadline = deadline;
    settings.exit_wait = std::chrono::milliseconds(300);
    return settings;
  }

  void expect_nothing_left() const {
    EXPECT_TRUE(has_no_children());
    EXPECT_EQ(open_descriptors(), m_descriptors);
    EXPECT_TRUE(std::filesystem::is_empty(m_runtime.path()));
  }

  // A grandchild in the child's group ends with it; one that left the group is ended here.
  static void expect_grandchild_gone(const FakeCli& tool, bool escaped) {
    const auto grandchild = tool.grandchild();
    if (!grandchild) return;
    if (escaped) ::kill(*grandchild, SIGKILL);
    EXPECT_TRUE(process_ends_within(*grandchild, std::chrono::seconds(5)));
  }

  const TempDir& home() const { return m_home; }
  const TempDir& runtime() const { return m_runtime; }

 private:
  TempDir m_home;
  TempDir m_runtime;
  std::set<int> m_descriptors;
};

}  // namespace tallyvane::testing
