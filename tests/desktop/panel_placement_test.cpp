#include "desktop/panel_placement.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/fake_shell.hpp"

namespace tallyvane::desktop {
namespace {

using platform::ScreenPoint;
using platform::ScreenRect;

constexpr ScreenRect k_full_hd{0, 0, 1920, 1080};

PanelArea area(ScreenRect monitor, ScreenRect work) { return {monitor, work}; }

TEST(PanelPlacement, RoundsHalvesAwayFromZeroAndSaturates) {
  constexpr int k_max = std::numeric_limits<int>::max();
  constexpr int k_min = std::numeric_limits<int>::min();
  struct Case {
    double value;
    int expected;
  } cases[] = {{0.5, 1},   {-0.5, -1},  {1.4999, 1}, {2.5, 3},         {-2.5, -3},
               {1e20, k_max}, {-1e20, k_min}, {INFINITY, k_max}, {NAN, 0}, {-0.0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(nearest(c.value), c.expected);
  }
}

TEST(PanelPlacement, OpensNextToTheTaskbarOfEachLayout) {
  struct Case {
    const char* layout;
    PanelArea area;
    int width;
    int height;
    PanelAnchor anchor;
    ScreenPoint expected;
  } cases[] = {
      // A 48 px taskbar at the bottom: the click qualifies the bottom edge (24 <= 48 + 90); the
      // centred x is clamped so the panel ends at the monitor's right edge, on the taskbar's top.
      {"bottom taskbar, click on the tray", area(k_full_hd, {0, 0, 1920, 1032}), 360, 660, AnchorPoint{1800, 1056},
       {1560, 372}},
      {"bottom taskbar, no anchor", area(k_full_hd, {0, 0, 1920, 1032}), 360, 660, std::nullopt, {1560, 372}},
      {"bottom taskbar, click near the left end", area(k_full_hd, {0, 0, 1920, 1032}), 360, 660,
       AnchorPoint{100, 1056}, {0, 372}},
      {"bottom taskbar, centred on the click", area(k_full_hd, {0, 0, 1920, 1032}), 360, 660,
       AnchorPoint{1000.5, 1056}, {821, 372}},
      {"left taskbar 62 px, no anchor", area(k_full_hd, {62, 0, 1920, 1080}), 360, 660, std::nullopt, {62, 420}},
      {"left taskbar, click on it", area(k_full_hd, {62, 0, 1920, 1080}), 360, 660, AnchorPoint{30, 500},
       {62, 170}},
      {"top taskbar, no anchor", area(k_full_hd, {0, 48, 1920, 1080}), 360, 660, std::nullopt, {1560, 48}},
      {"top taskbar, click on it", area(k_full_hd, {0, 48, 1920, 1080}), 360, 660, AnchorPoint{300, 10},
       {120, 48}},
      {"right taskbar, no anchor", area(k_full_hd, {0, 0, 1858, 1080}), 360, 660, std::nullopt, {1498, 420}},
      {"right taskbar, click on it", area(k_full_hd, {0, 0, 1858, 1080}), 360, 660, AnchorPoint{1890, 100},
       {1498, 0}},
      // The taskbar is on another monitor: no edge has a gap.
      {"no taskbar, no anchor", area(k_full_hd, k_full_hd), 360, 660, std::nullopt, {1560, 420}},
      {"no taskbar, click in the middle", area(k_full_hd, k_full_hd), 360, 660, AnchorPoint{960, 540},
       {780, 420}},
      {"no taskbar, click near the top", area(k_full_hd, k_full_hd), 360, 660, AnchorPoint{960, 40}, {780, 0}},
      // A click far from every edge falls back to the edge that has the taskbar.
      {"left taskbar, click in the middle", area(k_full_hd, {62, 0, 1920, 1080}), 360, 660,
       AnchorPoint{960, 540}, {62, 210}},
      {"second monitor right of the first", area({1920, 0, 3840, 1080}, {1920, 0, 3840, 1040}), 360, 660,
       AnchorPoint{3000, 1060}, {2820, 380}},
      {"monitor left of the origin", area({-1280, 0, 0, 1024}, {-1230, 0, 0, 1024}), 360, 660,
       AnchorPoint{-1250, 500}, {-1230, 170}},
      // Scale 1.5: the panel is 540 x 990 physical pixels.
      {"scale 1.5, bottom taskbar", area({0, 0, 2880, 1620}, {0, 0, 2880, 1548}), 540, 990,
       AnchorPoint{2700, 1584}, {2340, 558}},
      // A panel taller than the work area starts at its top.
      {"panel taller than the work area", area({0, 0, 1280, 600}, {0, 0, 1280, 560}), 360, 660,
       AnchorPoint{1200, 580}, {920, 0}},
      // Equal distances: the edge with a taskbar wins over one without...
      {"tie, top has the taskbar", area({0, 0, 1920, 100}, {0, 10, 1920, 100}), 360, 20, AnchorPoint{960, 50},
       {780, 10}},
      // ...and between two edges with taskbars, the earlier of bottom, top, left, right.
      {"tie, both have taskbars", area({0, 0, 1920, 100}, {0, 10, 1920, 90}), 360, 20, AnchorPoint{960, 50},
       {780, 70}},
      // The nearer edge wins whatever the order.
      {"top nearer than bottom", area({0, 0, 1920, 100}, {0, 10, 1920, 90}), 360, 20, AnchorPoint{960, 40},
       {780, 10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout);
    EXPECT_EQ(panel_origin(c.area, c.width, c.height, c.anchor), c.expected);
  }
}

TEST(PanelPlacement, FitsThePanelAndItsFrameIntoTheWorkArea) {
  const PanelArea bottom_bar = area(k_full_hd, {0, 0, 1920, 1032});
  struct Case {
    const char* what;
    PanelArea area;
    int width;
    int height;
    int frame_width;
    int frame_height;
    PanelFrame expected;
  } cases[] = {
      {"fits", bottom_bar, 360, 660, 0, 0, {{1560, 372}, 360, 660}},
      // The frame counts towards the placement: the whole frame stays off the taskbar.
      {"fits with a frame", bottom_bar, 360, 660, 2, 30, {{1558, 342}, 360, 660}},
      {"taller than the work area", bottom_bar, 720, 1320, 0, 0, {{1200, 0}, 720, 1032}},
      {"taller, with a frame", bottom_bar, 720, 1320, 2, 30, {{1198, 0}, 720, 1002}},
      {"no room at all", area(k_full_hd, {100, 100, 100, 100}), 360, 660, 4, 4, {{100, 100}, 1, 1}},
      {"a negative frame counts as none", bottom_bar, 360, 660, -5, -5, {{1560, 372}, 360, 660}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(fit_panel(c.area, c.width, c.height, c.frame_width, c.frame_height, std::nullopt), c.expected);
  }
}

class PlaceQuickPanel : public ::testing::Test {
 protected:
  PlaceQuickPanel() {
    screen.monitors = {{k_full_hd, {0, 0, 1920, 1032}, 1.0}, {{1920, 0, 3840, 1080}, {1920, 0, 3840, 1080}, 1.5}};
  }
  testing::FakeScreen screen;
  testing::FakeWindow window{"quick"};
};

TEST_F(PlaceQuickPanel, WithoutAnAnchorUsesTheMonitorUnderThePointer) {
  screen.cursor = ScreenPoint{2500, 300};
  ASSERT_TRUE(place_quick_panel(window, screen, std::nullopt, 660, false));
  // Scale 1.5 on the second monitor, which has no taskbar: its bottom-right corner.
  ASSERT_TRUE(window.current_frame);
  EXPECT_EQ(window.current_frame->outer, (ScreenRect{3300, 90, 3840, 1080}));
  EXPECT_TRUE(window.visible);
}

TEST_F(PlaceQuickPanel, FailsWithoutAnAnchorOrAPointer) {
  EXPECT_FALSE(place_quick_panel(window, screen, std::nullopt, 660, false));
  EXPECT_EQ(window.placements, 0);
  EXPECT_FALSE(window.visible);

  screen.monitors.clear();
  EXPECT_FALSE(place_quick_panel(window, screen, AnchorPoint{10, 10}, 660, false));
}

TEST_F(PlaceQuickPanel, TheAnchorChoosesTheMonitorAndTheHeightIsScaled) {
  ASSERT_TRUE(place_quick_panel(window, screen, AnchorPoint{1800, 1056}, 500.5, false));
  EXPECT_EQ(window.current_frame->outer, (ScreenRect{1560, 531, 1920, 1032}));
  EXPECT_EQ(window.current_frame->content_height, 501);
}

TEST_F(PlaceQuickPanel, AResizeStaysOnTheMonitorTheWindowIsOn) {
  // The panel sits on the second monitor and the anchor is on the first: the panel stays on the
  // second (scale 1.5), against the edge nearest the anchor.
  window.current_frame = platform::WindowFrame{{3300, 90, 3840, 1080}, 540, 990};
  ASSERT_TRUE(place_quick_panel(window, screen, AnchorPoint{1800, 1056}, 400, true));
  EXPECT_EQ(window.current_frame->outer, (ScreenRect{1920, 480, 2460, 1080}));

  // Without an anchor the window's centre stands in for it.
  window.current_frame = platform::WindowFrame{{3300, 90, 3840, 1080}, 540, 990};
  ASSERT_TRUE(place_quick_panel(window, screen, std::nullopt, 400, true));
  EXPECT_EQ(window.current_frame->outer, (ScreenRect{3300, 480, 3840, 1080}));
}

}  // namespace
}  // namespace tallyvane::desktop
