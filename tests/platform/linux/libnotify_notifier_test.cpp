// The libnotify notifier against a stand-in notification server on the private session bus of
// tests/run-on-session-bus.sh. Each step runs the probe as a process of its own.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/desktop_probe.hpp"
#include "support/temp_dir.hpp"
#include "util/file_io.hpp"
#include "util/process.hpp"

namespace tallyvane::platform {
namespace {

std::string probe(const std::vector<std::string>& arguments) { return testing::run_desktop_probe(arguments); }

// The stand-in server, owning the name until the test ends.
class NotificationServer {
 public:
  enum class Answers { yes, never };
  NotificationServer(const std::filesystem::path& record, const std::string& capabilities,
                     Answers answers = Answers::yes) {
    util::ChildCommand command;
    command.program = "/usr/bin/python3";
    command.arguments = {TALLYVANE_SOURCE_DIR "/tests/platform/linux/notification_server_stub.py", record.string(),
                         capabilities};
    if (answers == Answers::never) command.arguments.push_back("silent");
    auto child = util::start_child_process(command);
    if (!child) return;
    m_child.emplace(std::move(*child));
    util::UniqueFd output = m_child->take_output();
    pollfd ready{output.get(), POLLIN, 0};
    std::string line;
    char buffer[64];
    // Up to 20 s for the interpreter to start and own the name.
    while (line.find("ready\n") == std::string::npos && ::poll(&ready, 1, 20'000) > 0) {
      const ssize_t got = ::read(output.get(), buffer, sizeof buffer);
      if (got <= 0) break;
      line.append(buffer, got);
    }
    m_ready = line.find("ready\n") != std::string::npos;
  }
  ~NotificationServer() {
    if (m_child) util::stop_child_process(std::move(*m_child));
  }
  bool ready() const { return m_ready; }

 private:
  std::optional<util::ChildProcess> m_child;
  bool m_ready = false;
};

std::vector<nlohmann::json> records(const std::filesystem::path& file) {
  std::vector<nlohmann::json> lines;
  auto text = util::read_file_capped(file, 1 << 20);
  if (!text) return lines;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    lines.push_back(nlohmann::json::parse(rest.substr(0, end)));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  }
  return lines;
}

class NotifierOnSessionBus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("TALLYVANE_TEST_KEYRING_PASSWORD") == nullptr) {
      GTEST_SKIP() << "needs the private session bus of tests/run-on-session-bus.sh";
    }
  }
  tallyvane::testing::TempDir dir;
};

TEST_F(NotifierOnSessionBus, SendsTitleAndBodyEscapedOnlyForServersThatReadMarkup) {
  const std::string body = "Codex · <Weekly> & \"more\": under 10% allowance left.\nClaude · R&D: soon.";
  struct Case {
    const char* capabilities;
    std::string expected_body;
  } cases[] = {
      {"body,body-markup,persistence",
       "Codex · &lt;Weekly&gt; &amp; &quot;more&quot;: under 10% allowance left.\nClaude · R&amp;D: soon."},
      {"body", body},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.capabilities);
    const auto record = dir / ("notify-" + std::to_string(index++) + ".jsonl");
    NotificationServer server(record, c.capabilities);
    ASSERT_TRUE(server.ready());
    EXPECT_EQ(probe({"permission"}), "authorized");
    EXPECT_EQ(probe({"notify", "Tallyvane usage", body}), "shown");
    const auto sent = records(record);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["summary"], "Tallyvane usage");
    EXPECT_EQ(sent[0]["body"], c.expected_body);
    EXPECT_EQ(sent[0]["app_name"], "Tallyvane");
    EXPECT_EQ(sent[0]["desktop_entry"], "app.tallyvane.desktop");
  }
}

TEST_F(NotifierOnSessionBus, WithoutAServerNothingIsAllowed) {
  EXPECT_EQ(probe({"permission"}), "unavailable");
  EXPECT_TRUE(probe({"notify", "Tallyvane usage", "x"}).starts_with("failed: "));
}

// A server that owns the name but does not answer (one still starting, or hung) makes the state
// unavailable after the short wait, not after the bus's own 25 s; a server that answers later is
// found by the next read.
TEST_F(NotifierOnSessionBus, AServerThatDoesNotAnswerIsUnavailableAfterTheShortWait) {
  {
    NotificationServer hung(dir / "hung.jsonl", "body", NotificationServer::Answers::never);
    ASSERT_TRUE(hung.ready());
    EXPECT_EQ(testing::run_desktop_probe({"permission"}, {}, std::chrono::seconds(10)), "unavailable");
  }
  NotificationServer answering(dir / "answering.jsonl", "body");
  ASSERT_TRUE(answering.ready());
  EXPECT_EQ(probe({"permission"}), "authorized");
}

}  // namespace
}  // namespace tallyvane::platform

namespace tallyvane::platform {
namespace {

// The real rasterizer (Pango over Cairo, no display): the text lands inside the margins.
// Each desktop's own settings tool is found on PATH and started with its arguments (no shell); a
// desktop without a known tool, or whose tool is not installed, opens nothing.
TEST(NotificationSettingsTool, StartsTheDesktopsToolFromPathOrNothing) {
  testing::TempDir folder;
  const std::filesystem::path tools = folder / "bin";
  const std::filesystem::path empty = folder / "empty";
  const std::filesystem::path record = folder / "ran.txt";
  std::filesystem::create_directories(tools);
  std::filesystem::create_directories(empty);
  for (const char* tool : {"gnome-control-center", "systemsettings", "xfce4-notifyd-config", "cinnamon-settings",
                           "mate-notification-properties"}) {
    const std::filesystem::path script = tools / tool;
    // PATH holds only this folder: the script uses nothing but the shell itself.
    std::ofstream(script) << "#!/bin/sh\necho \"${0##*/} $*\" >> '" << record.string() << "'\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }
  struct Case {
    const char* desktop;
    std::filesystem::path path;
    std::string ran;  // empty: nothing opened
  } cases[] = {
      {"ubuntu:GNOME", tools, "gnome-control-center notifications"},
      {"KDE", tools, "systemsettings kcm_notifications"},
      {"XFCE", tools, "xfce4-notifyd-config "},
      {"X-Cinnamon", tools, "cinnamon-settings notifications"},
      {"MATE", tools, "mate-notification-properties "},
      {"XFCE", empty, ""},
      {"LXQt", tools, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.desktop) + " with PATH=" + c.path.string());
    std::filesystem::remove(record);
    const std::string answer =
        testing::run_desktop_probe({"open-settings"}, {{"XDG_CURRENT_DESKTOP", c.desktop}, {"PATH", c.path.string()}});
    EXPECT_EQ(answer, c.ran.empty() ? "not opened" : "opened");
    if (c.ran.empty()) {
      EXPECT_FALSE(std::filesystem::exists(record));
      continue;
    }
    // The tool runs on its own: wait (at most 10 s) for its line.
    std::string line;
    for (int i = 0; i < 1000; ++i) {
      std::ifstream in(record);
      if (std::getline(in, line) && !line.empty()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(line, c.ran);
  }
}

TEST(BadgePainterWithPango, DrawsReadableDigitsInsideTheSquare) {
  struct Case {
    const char* text;
    int side;
    int min_height;  // of the strokes, in pixels
  } cases[] = {
      {"42%", 22, 9},  // what a 22-pixel tray shows: digits at least 9 pixels tall
      {"42% ⚠", 22, 9},
      {"100%", 22, 9},
      {"~42%", 22, 7},
      {"42%", 16, 7},
      {"42%", 48, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.side));
    const std::string output = probe({"badge", c.text, std::to_string(c.side)});
    int top = 0;
    int bottom = 0;
    int first = -1;
    int last = -1;
    ASSERT_EQ(std::sscanf(output.c_str(), "strokes rows %d..%d columns %d..%d", &top, &bottom, &first, &last), 4)
        << output;
    EXPECT_GE(bottom - top + 1, c.min_height);
    EXPECT_GE(first, 0);
    EXPECT_LT(last, c.side);
    EXPECT_GT(last - first + 1, c.side / 2);  // the digits and the "%" across the picture
  }
  EXPECT_EQ(probe({"badge", std::string(80, '4'), "16"}), "failed: the text does not fit a 16-pixel picture");
}

}  // namespace
}  // namespace tallyvane::platform
