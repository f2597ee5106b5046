/*
 * Checks how the shortcut text is parsed, how a change moves the grab from one key combination to
 * another, and where a press opens the panel. A change goes through set_panel_shortcut, which
 * reaches the fake grab list by way of a facility that can be absent and a task runner that can
 * refuse. The fake records what is held as well as the order of calls, so a test can tell
 * registering first from releasing first. The shortcut state and the grabs live as long as the
 * test, while the facility is built anew for each change.
 */
#include "desktop/panel_shortcut.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/fake_clock.hpp"
#include "support/fake_shell.hpp"

namespace tallyvane::desktop {
namespace {

using Keys = platform::KeyCombination;

// The flags are Shift, then Alt. Control has no flag because the grammar demands it in every
// shortcut.
const Keys k_shift_m{true, false, 'M'};
const Keys k_alt_m{false, true, 'M'};

// The facility's own list of grabbed combinations, with refusals to order.
class GrabList final : public platform::GlobalShortcuts {
 public:
  bool available() override { return session_has_keys; }
  void set_handler(std::function<void()> handler) override { on_press = std::move(handler); }
  // Logs the attempt even when it is refused. A combination registered twice would be listed
  // twice, so comparing the whole held list also catches a doubled grab.
  std::expected<void, std::string> register_shortcut(const Keys& keys) override {
    calls.push_back("register");
    if (std::find(held_elsewhere.begin(), held_elsewhere.end(), keys) != held_elsewhere.end()) {
      return std::unexpected(std::string("held"));
    }
    held.push_back(keys);
    return {};
  }
  // A stuck combination stays in the held list, which is how the tests see a release that failed.
  std::expected<void, std::string> unregister_shortcut(const Keys& keys) override {
    calls.push_back("unregister");
    if (std::find(stuck.begin(), stuck.end(), keys) != stuck.end()) return std::unexpected(std::string("stuck"));
    held.erase(std::remove(held.begin(), held.end(), keys), held.end());
    return {};
  }

  bool session_has_keys = true;
  std::vector<Keys> held;
  std::vector<Keys> held_elsewhere;  // another program's grabs
  std::vector<Keys> stuck;           // releases that fail
  std::vector<std::string> calls;
  std::function<void()> on_press;
};

TEST(PanelShortcutText, AcceptsControlWithShiftOrAltAndACapitalLetter) {
  int accepted = 0;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    for (std::string modifier : {"Shift", "Alt"}) {
      auto keys = parse_panel_shortcut("CommandOrControl+" + modifier + "+" + letter);
      ASSERT_TRUE(keys);
      EXPECT_EQ(*keys, (Keys{modifier == "Shift", modifier == "Alt", letter}));
      ++accepted;
    }
  }
  EXPECT_EQ(accepted, 52);
  // The match is exact: no trimming, no case folding, no other name for the control key, and one
  // modifier with one letter.
  for (const char* text : {"CommandOrControl+Shift+m", "Ctrl+Shift+M", "CommandOrControl+Shift+1",
                           "CommandOrControl+Shift+Alt+M", "CommandOrControl+Shift+", " CommandOrControl+Shift+M",
                           "CommandOrControl+shift+M", "CommandOrControl+Shift+MM", "CommandOrControl++M",
                           "CommandOrControl+Control+M", "", "+++"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_panel_shortcut(text));
  }
}

class PanelShortcutChange : public ::testing::Test {
 protected:
  // Builds the facility on every call, so a test can flip facility_present between two changes.
  std::expected<std::optional<std::string>, std::string> change(std::optional<std::string> shortcut) {
    ShortcutFacility facility{facility_present ? &grabs : nullptr, [this](std::move_only_function<void()> task) {
                                // Returning false drops the task unrun, so the grab list sees
                                // nothing. Otherwise the task runs inline and its outcome is there
                                // before set_panel_shortcut goes on.
                                if (!main_thread_running) return false;
                                task();
                                return true;
                              }};
    return set_panel_shortcut(state, shortcut, facility);
  }

  PanelShortcut state;
  GrabList grabs;
  bool facility_present = true;
  bool main_thread_running = true;
};

const std::string k_shift_text = "CommandOrControl+Shift+M";
const std::string k_alt_text = "CommandOrControl+Alt+M";

TEST_F(PanelShortcutChange, RegistersReplacesAndClears) {
  EXPECT_EQ(change(std::nullopt).value(), std::nullopt);
  EXPECT_TRUE(grabs.calls.empty());

  EXPECT_EQ(change(k_shift_text).value(), k_shift_text);
  EXPECT_EQ(grabs.held, std::vector{k_shift_m});
  grabs.calls.clear();
  EXPECT_EQ(change(k_shift_text).value(), k_shift_text);  // the same again: nothing to do
  EXPECT_TRUE(grabs.calls.empty());

  // Were the old combination released first, a refused registration would leave no shortcut at
  // all.
  EXPECT_EQ(change(k_alt_text).value(), k_alt_text);
  EXPECT_EQ(grabs.held, std::vector{k_alt_m});
  EXPECT_EQ(grabs.calls, (std::vector<std::string>{"register", "unregister"}));  // the new one first

  EXPECT_EQ(change(std::nullopt).value(), std::nullopt);
  EXPECT_TRUE(grabs.held.empty());
  EXPECT_EQ(state.registered, std::nullopt);
}

TEST_F(PanelShortcutChange, AFailedChangeKeepsTheOldShortcut) {
  ASSERT_TRUE(change(k_shift_text));
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::optional<std::string> shortcut;
    std::string error;
    // What is still grabbed after the failure. With only Shift+M stuck, Alt+M is registered, the
    // release of Shift+M fails and Alt+M is released again, leaving Shift+M. With both stuck that
    // last release fails too, so both stay held.
    std::vector<Keys> held;
  } cases[] = {
      {"the grammar", [] {}, "Ctrl+Alt+M", "Choose Command/Ctrl with Shift or Alt and a letter A–Z.", {k_shift_m}},
      {"another program holds it", [this] { grabs.held_elsewhere = {k_alt_m}; }, k_alt_text,
       "This shortcut could not be registered. Choose another combination.", {k_shift_m}},
      {"the main thread is gone", [this] { main_thread_running = false; }, k_alt_text,
       "This shortcut could not be registered. Choose another combination.", {k_shift_m}},
      {"no global keys in this session", [this] { grabs.session_has_keys = false; }, k_alt_text,
       "The shortcut setting is unavailable.", {k_shift_m}},
      {"no facility at all", [this] { facility_present = false; }, k_alt_text, "The shortcut setting is unavailable.",
       {k_shift_m}},
      {"the old one does not let go: the new one is given up", [this] { grabs.stuck = {k_shift_m}; }, k_alt_text,
       "The previous shortcut could not be released. Try again.", {k_shift_m}},
      {"neither lets go", [this] { grabs.stuck = {k_shift_m, k_alt_m}; }, k_alt_text,
       "The shortcut change could not be rolled back. Restart Tallyvane before changing keys again.",
       {k_shift_m, k_alt_m}},
      {"clearing, when the old one does not let go", [this] { grabs.stuck = {k_shift_m}; }, std::nullopt,
       "The previous shortcut could not be released. Try again.", {k_shift_m}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Set directly, because a row can leave two grabs behind. The state is not reset: a failed
    // change must leave it alone, and the next row relies on that.
    grabs.held = {k_shift_m};
    grabs.held_elsewhere.clear();
    grabs.stuck.clear();
    grabs.session_has_keys = true;
    facility_present = true;
    main_thread_running = true;
    c.arrange();
    auto changed = change(c.shortcut);
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error(), c.error);
    EXPECT_EQ(grabs.held, c.held);
    EXPECT_EQ(state.registered, k_shift_text);
  }
}

TEST(PanelShortcutPress, OpensThePanelNextToTheTaskbar) {
  testing::FakeShell shell;
  QuickState state;
  testing::FakeClock clock{0};
  ASSERT_TRUE(create_quick_panel(shell));
  shell.fake_screen.monitors = {{{0, 0, 1920, 1080}, {0, 0, 1920, 1032}, 1.0}};
  shell.fake_screen.cursor = platform::ScreenPoint{100, 100};
  handle_panel_shortcut({shell, state, clock.clock()});
  EXPECT_TRUE(shell.window("quick")->visible);
  ASSERT_TRUE(shell.window("quick")->current_frame);
  // The work area's right edge less the panel's width: 1920 - 360 = 1560. The pointer at 100,100
  // only picks the monitor.
  EXPECT_EQ(shell.window("quick")->current_frame->outer.left, 1560);  // the corner by the taskbar
}

}  // namespace
}  // namespace tallyvane::desktop
