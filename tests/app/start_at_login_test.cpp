/*
 * Runs the first-launch default for start at login against a scripted system setting and a
 * temporary settings folder. The function under test looks for a marker file, asks whether the
 * setting is on, enables it if not, asks again and then writes the marker. Each test compares the
 * returned message, where nullopt means nothing to report, with the exact list of calls made. The
 * marker decides whether a later start asks the system at all.
 */
#include "app/start_at_login.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <sstream>
#include <vector>

#include "support/temp_dir.hpp"

namespace tallyvane::app {
namespace {

// Answers the queries in the order scripted and records every call.
class ScriptedAutostart final : public platform::Autostart {
 public:
  // Each is_enabled() call uses up one entry from the front, so a test must supply as many as it
  // expects queries.
  std::deque<std::expected<bool, std::string>> answers;
  // A default expected<void> holds success, so enabling works unless a test assigns an error.
  std::expected<void, std::string> enable_result;
  std::vector<std::string> calls;

  std::expected<bool, std::string> is_enabled() override {
    calls.push_back("is_enabled");
    // Taking the front of an empty deque is undefined, so a query too many gets an error instead.
    if (answers.empty()) return std::unexpected(std::string("no answer scripted"));
    auto answer = answers.front();
    answers.pop_front();
    return answer;
  }
  std::expected<void, std::string> enable() override {
    calls.push_back("enable");
    return enable_result;
  }
  std::expected<void, std::string> disable() override {
    calls.push_back("disable");
    return {};
  }
};

// Returns nullopt when the file cannot be opened, which keeps a missing marker apart from an empty
// one.
std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

const std::unexpected<std::string> k_fails{std::string("refused")};

TEST(StartAtLoginDefault, TurnsStartAtLoginOnAtTheFirstLaunch) {
  struct Case {
    const char* why;
    std::vector<std::expected<bool, std::string>> answers;
    std::expected<void, std::string> enable_result;
    std::optional<std::string_view> message;
    std::vector<std::string> calls;
  };
  // In "not confirmed" the first query says off, enable() reports success and the second query
  // still says off. The result is a message and no marker, because the second query decides and
  // not what enable() returned.
  const Case cases[] = {
      {"already on: no enable, one query more", {true, true}, {}, std::nullopt, {"is_enabled", "is_enabled"}},
      {"off, then enabled", {false, true}, {}, std::nullopt, {"is_enabled", "enable", "is_enabled"}},
      {"enabling fails", {false}, k_fails, "Start at login could not be enabled. Check Settings.",
       {"is_enabled", "enable"}},
      {"not confirmed", {false, false}, {}, "The system did not confirm Start at login. Check Settings.",
       {"is_enabled", "enable", "is_enabled"}},
      {"first query fails", {k_fails}, {}, "The system login setting could not be read.", {"is_enabled"}},
      {"second query fails", {true, k_fails}, {}, "The system login setting could not be verified.",
       {"is_enabled", "is_enabled"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    testing::TempDir dir;
    // Neither level of this path exists yet, so the marker can only appear if the function creates
    // the missing folders too.
    const auto folder = dir / "config" / "app.tallyvane.desktop";
    ScriptedAutostart autostart;
    autostart.answers.assign(c.answers.begin(), c.answers.end());
    autostart.enable_result = c.enable_result;

    EXPECT_EQ(apply_start_at_login_default(folder, autostart), c.message);
    EXPECT_EQ(autostart.calls, c.calls);
    // The marker only after a confirmed "on"; without it the next start tries again.
    const auto marker = read_file(folder / "startup-default-v1");
    EXPECT_EQ(marker, c.message ? std::nullopt : std::optional<std::string>("initialized\n"));
  }
}

TEST(StartAtLoginDefault, NeverTouchesTheSettingOnceTheMarkerExists) {
  // Only the presence of something under the marker's name counts, not its kind or content. A user
  // who turned the setting off is thus not overruled at the next start.
  for (const char* kind : {"empty file", "other content", "folder", "link to a file"}) {
    SCOPED_TRACE(kind);
    testing::TempDir dir;
    const auto folder = dir / "app.tallyvane.desktop";
    std::filesystem::create_directories(folder);
    const auto marker = folder / "startup-default-v1";
    const std::string_view which = kind;
    if (which == "folder") {
      std::filesystem::create_directory(marker);
    } else if (which == "link to a file") {
      std::ofstream(dir / "elsewhere") << "x";
      std::filesystem::create_symlink(dir / "elsewhere", marker);
    } else {
      std::ofstream(marker) << (which == "empty file" ? "" : "off by the user");
    }
    ScriptedAutostart autostart;
    EXPECT_EQ(apply_start_at_login_default(folder, autostart), std::nullopt);
    EXPECT_TRUE(autostart.calls.empty());
  }
}

TEST(StartAtLoginDefault, ReportsFolderAndMarkerFailuresWithoutAskingTheSystem) {
  testing::TempDir dir;
  // One object without answers serves all three failures, so the check at the end covers each of
  // them.
  ScriptedAutostart autostart;
  EXPECT_EQ(apply_start_at_login_default(std::nullopt, autostart), "The login settings folder is unavailable.");

  // A regular file stands where a parent folder is needed, which makes creating the folder fail.
  std::ofstream(dir / "a-file") << "x";
  EXPECT_EQ(apply_start_at_login_default(dir / "a-file" / "app.tallyvane.desktop", autostart),
            "The login settings folder could not be created.");

  // A link loop cannot be examined: neither there nor absent.
  std::filesystem::create_directories(dir / "loop");
  // The relative target is resolved from the link's own folder, so the link points to itself.
  std::filesystem::create_symlink("startup-default-v1", dir / "loop" / "startup-default-v1");
  EXPECT_EQ(apply_start_at_login_default(dir / "loop", autostart), "The saved login default could not be read.");
  EXPECT_TRUE(autostart.calls.empty());
}

}  // namespace
}  // namespace tallyvane::app
