#include "desktop/quick_panel.hpp"

#include <gtest/gtest.h>

#include "desktop/tray_badge.hpp"
#include "desktop/tray_events.hpp"
#include "support/fake_shell.hpp"

namespace tallyvane::desktop {
namespace {

using namespace std::chrono_literals;
using platform::MouseButton;
using platform::ScreenRect;
using platform::TrayEvent;
using platform::TrayEventKind;
using platform::WindowEvent;

class QuickPanelTest : public ::testing::Test {
 protected:
  QuickPanelTest() {
    shell.fake_screen.monitors = {{{0, 0, 1920, 1080}, {0, 0, 1920, 1032}, 1.0}};
    clock.steady = [this] { return now; };
    EXPECT_TRUE(create_quick_panel(shell));
  }

  testing::FakeWindow& window() { return *shell.window(k_quick_label); }
  void lose_focus(bool keep = false) { handle_window_event(panel, window(), WindowEvent::focus_lost, keep); }
  void click() { toggle_quick_panel(panel, AnchorPoint{1800, 1056}); }

  testing::FakeShell shell;
  QuickState state;
  util::SteadyTime now{std::chrono::seconds(100)};
  util::Clock clock;
  QuickPanel panel{shell, state, clock};
};

TEST_F(QuickPanelTest, CreatesTheHiddenUndecoratedPanelOnce) {
  ASSERT_EQ(shell.created.size(), 1u);
  const auto& options = shell.created.front();
  EXPECT_EQ(options.label, "quick");
  EXPECT_EQ(options.title, "Tallyvane");
  EXPECT_EQ(options.page, "/index.html");
  EXPECT_EQ(options.width, 360);
  EXPECT_EQ(options.height, 660);
  EXPECT_FALSE(options.resizable);
  EXPECT_FALSE(options.decorated);
  EXPECT_TRUE(options.always_on_top && options.skip_taskbar && options.all_workspaces);
  EXPECT_FALSE(window().visible);
  EXPECT_FALSE(create_quick_panel(shell));
}

TEST_F(QuickPanelTest, ShowPlacesFocusesAndRemembersTheAnchor) {
  state.store_height(500);
  show_quick_panel(panel, AnchorPoint{1800, 1056});
  EXPECT_TRUE(window().visible);
  EXPECT_EQ(window().focus_calls, 1);
  EXPECT_EQ(window().current_frame->outer, (ScreenRect{1560, 532, 1920, 1032}));
  EXPECT_EQ(state.store_height(500), (PanelAnchor{AnchorPoint{1800, 1056}}));

  // No anchor (and a pointer to find the monitor): the corner next to the taskbar; the stored
  // point is overwritten.
  shell.fake_screen.cursor = platform::ScreenPoint{10, 10};
  show_quick_panel(panel, std::nullopt);
  EXPECT_EQ(window().current_frame->outer, (ScreenRect{1560, 532, 1920, 1032}));
  EXPECT_EQ(state.store_height(500), PanelAnchor{});
}

TEST_F(QuickPanelTest, ShowCentresThePanelWhenPlacementFails) {
  state.store_height(420.4);
  show_quick_panel(panel, std::nullopt);  // no anchor and no pointer
  EXPECT_EQ(window().centred_at, (std::pair{360, 420}));
  EXPECT_TRUE(window().visible);
  EXPECT_EQ(window().focus_calls, 1);
}

TEST_F(QuickPanelTest, ShowWithoutThePanelDoesNothing) {
  testing::FakeShell empty;
  QuickPanel none{empty, state, clock};
  show_quick_panel(none, AnchorPoint{1, 1});
  toggle_quick_panel(none, AnchorPoint{1, 1});
  EXPECT_EQ(state.store_height(660), PanelAnchor{});
}

TEST_F(QuickPanelTest, TheClickThatTookTheFocusDoesNotReopenThePanel) {
  struct Case {
    const char* what;
    std::chrono::milliseconds after_hide;
    bool opens;
  } cases[] = {
      {"120 ms after the hide", 120ms, false},
      {"299 ms after the hide", 299ms, false},
      {"300 ms after the hide", 300ms, true},
      {"400 ms after the hide", 400ms, true},
      {"the clock went back", -5ms, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    show_quick_panel(panel, AnchorPoint{1800, 1056});
    lose_focus();
    ASSERT_FALSE(window().visible);
    now += c.after_hide;
    click();
    EXPECT_EQ(window().visible, c.opens);
    // The ignored click used up the hide: the next one opens even at once.
    if (!c.opens) {
      click();
      EXPECT_TRUE(window().visible);
    }
    window().hide();
  }
}

TEST_F(QuickPanelTest, AClickHidesTheVisiblePanelAndTheNextReopensAtOnce) {
  click();
  ASSERT_TRUE(window().visible);
  click();
  EXPECT_FALSE(window().visible);
  click();
  EXPECT_TRUE(window().visible);
}

TEST_F(QuickPanelTest, APinnedPanelStaysUpWhenItLosesTheFocus) {
  click();
  lose_focus(/*keep=*/true);
  EXPECT_TRUE(window().visible);
  // The pinned panel still closes by a click, and that hide sets no guard.
  click();
  EXPECT_FALSE(window().visible);
  click();
  EXPECT_TRUE(window().visible);
  // Unpinned again, the next focus loss hides it.
  lose_focus();
  EXPECT_FALSE(window().visible);
}

TEST_F(QuickPanelTest, WindowEventsHideOnCloseAndOnlyThePanelOnFocusLoss) {
  platform::WebWindowOptions options;
  options.label = "other";
  ASSERT_TRUE(shell.create_web_window(options));
  auto& other = *shell.window("other");
  other.show();
  handle_window_event(panel, other, WindowEvent::focus_lost, false);
  EXPECT_TRUE(other.visible);
  handle_window_event(panel, other, WindowEvent::close_requested, false);
  EXPECT_FALSE(other.visible);

  click();
  handle_window_event(panel, window(), WindowEvent::close_requested, true);
  EXPECT_FALSE(window().visible);
  // A close is not a focus loss: a click opens again at once.
  click();
  EXPECT_TRUE(window().visible);
  // A focus loss of a hidden panel records nothing either.
  window().hide();
  lose_focus();
  click();
  EXPECT_TRUE(window().visible);
}

TEST_F(QuickPanelTest, TrayClicksToggleAndDoubleClicksShow) {
  const TrayEvent left_up{TrayEventKind::click, MouseButton::left, true, platform::ScreenPoint{1800, 1056}};
  handle_tray_icon_event(panel, left_up);
  EXPECT_TRUE(window().visible);
  EXPECT_EQ(state.store_height(660), (PanelAnchor{AnchorPoint{1800, 1056}}));

  // The double click that follows a click keeps the panel open.
  handle_tray_icon_event(panel, {TrayEventKind::double_click, MouseButton::left, true, left_up.position});
  EXPECT_TRUE(window().visible);

  struct Case {
    const char* what;
    TrayEvent event;
  } ignored[] = {
      {"right click", {TrayEventKind::click, MouseButton::right, true, std::nullopt}},
      {"middle click", {TrayEventKind::click, MouseButton::middle, true, std::nullopt}},
      {"left button down", {TrayEventKind::click, MouseButton::left, false, std::nullopt}},
      {"right double click", {TrayEventKind::double_click, MouseButton::right, true, std::nullopt}},
  };
  for (bool shown : {true, false}) {
    for (const auto& c : ignored) {
      SCOPED_TRACE(c.what);
      if (shown) window().show(); else window().hide();
      handle_tray_icon_event(panel, c.event);
      EXPECT_EQ(window().visible, shown);
    }
  }

  handle_tray_icon_event(panel, left_up);
  EXPECT_TRUE(window().visible);
  handle_tray_icon_event(panel, left_up);
  EXPECT_FALSE(window().visible);
}

TEST_F(QuickPanelTest, TheMenuOpensThePanelWhereTheHostLastSaidTheIconIs) {
  // No host has said where the icon is: the corner next to the taskbar under the pointer.
  shell.fake_screen.cursor = platform::ScreenPoint{10, 10};
  show_panel_from_tray_menu(panel);
  EXPECT_EQ(window().current_frame->outer, (ScreenRect{1560, 372, 1920, 1032}));
  window().hide();

  // A tray at the left end of the bar: the menu's point (a right click) puts the panel there.
  handle_tray_icon_event(panel, {TrayEventKind::click, MouseButton::right, true, platform::ScreenPoint{40, 1056}});
  EXPECT_FALSE(window().visible);  // the right click itself opens only the menu
  show_panel_from_tray_menu(panel);
  EXPECT_EQ(window().current_frame->outer, (ScreenRect{0, 372, 360, 1032}));

  // A later left click elsewhere is the newer point; events without one keep it.
  handle_tray_icon_event(panel, {TrayEventKind::click, MouseButton::left, true, platform::ScreenPoint{1000, 1056}});
  handle_tray_icon_event(panel, {TrayEventKind::click, MouseButton::right, true, std::nullopt});
  window().hide();
  show_panel_from_tray_menu(panel);
  EXPECT_EQ(window().current_frame->outer, (ScreenRect{820, 372, 1180, 1032}));
}

TEST(TrayReadingSlot, StartsOutOfTheTrayAndAnswersLikeTheIcon) {
  testing::FakeTray tray;
  std::vector<platform::TrayEvent> events;
  auto menu = std::make_shared<testing::FakeTrayMenu>(std::vector<platform::TrayMenuItem>{});
  reserve_reading_slot(tray, menu, [&](const platform::TrayEvent& event) { events.push_back(event); });
  platform::TrayIcon* slot = tray.find_icon("tallyvane-reading");
  ASSERT_NE(slot, nullptr);
  auto& fake = *tray.icons.front();
  EXPECT_FALSE(fake.visible);
  EXPECT_EQ(fake.settings.menu, menu);
  ASSERT_TRUE(fake.settings.on_event);
  fake.settings.on_event(platform::TrayEvent{});
  EXPECT_EQ(events.size(), 1u);
  ASSERT_EQ(fake.settings.images.size(), 1u);
  EXPECT_TRUE(platform::is_well_formed(fake.settings.images.front()));

  testing::FakeTray refusing;
  refusing.refuse_icons = "no more icons";
  ::testing::internal::CaptureStderr();
  reserve_reading_slot(refusing, menu, nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Could not reserve the tray reading slot: no more icons\n");
}

}  // namespace
}  // namespace tallyvane::desktop
