/*
 * Exercises the tray logic with made-up values: the byte order of icon pixels, and the sorting of
 * activations into single and double clicks. The classifier remembers earlier activations, so the
 * order of steps matters. Times are passed in, so nothing sleeps.
 */
#include "platform/tray.hpp"

#include <gtest/gtest.h>

namespace tallyvane::platform {
namespace {

using namespace std::chrono_literals;

TEST(TrayImage, PixmapsAreArgbInNetworkOrder) {
  // Alpha moves from last to first in each pixel: 11 22 33 44 becomes 44 11 22 33.
  RgbaImage image{2, 1, {0x11, 0x22, 0x33, 0x44, 0xAA, 0xBB, 0xCC, 0xDD}};
  EXPECT_EQ(argb32_network_order(image), (std::vector<std::uint8_t>{0x44, 0x11, 0x22, 0x33, 0xDD, 0xAA, 0xBB, 0xCC}));

  struct Case {
    const char* what;
    RgbaImage image;
  } malformed[] = {
      {"a pixel short", {2, 1, std::vector<std::uint8_t>(4)}},
      {"a byte too many", {1, 1, std::vector<std::uint8_t>(5)}},
      {"no width", {0, 1, {}}},
      {"negative height", {1, -1, {}}},
      {"larger than an icon can be", {k_max_image_side + 1, 1, std::vector<std::uint8_t>((k_max_image_side + 1) * 4)}},
  };
  for (const auto& c : malformed) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(is_well_formed(c.image));
    // A malformed image gives no bytes at all, not a partial picture.
    EXPECT_TRUE(argb32_network_order(c.image).empty());
  }
}

TEST(TrayActivation, TwoActivationsInQuickSuccessionAreADoubleClick) {
  ActivationClassifier clicks(400ms);
  util::SteadyTime t{std::chrono::seconds(10)};
  struct Step {
    std::chrono::milliseconds after;
    TrayEventKind kind;
  } steps[] = {
      {0ms, TrayEventKind::click},
      {399ms, TrayEventKind::double_click},
      {10ms, TrayEventKind::click},  // the one after a double click starts again
      {400ms, TrayEventKind::click},  // too slow for a double click
      {-50ms, TrayEventKind::click},  // the clock went back
      {100ms, TrayEventKind::double_click},
  };
  int index = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(index++);
    // The offsets add up on one clock. The limit is exclusive: 399 ms after a click pairs with it,
    // 400 ms does not. After the step back of 50 ms, that click is the one the last step pairs
    // with.
    t += step.after;
    TrayEvent event = clicks.activate(t, 1800, 1056);
    EXPECT_EQ(event.kind, step.kind);
    EXPECT_EQ(event.button, MouseButton::left);
    EXPECT_TRUE(event.button_up);
    EXPECT_EQ(event.position, (ScreenPoint{1800, 1056}));
  }
}

TEST(TrayActivation, HostsThatDoNotKnowThePointGiveNoPosition) {
  ActivationClassifier clicks(400ms);
  EXPECT_EQ(clicks.activate(util::SteadyTime{}, 0, 0).position, std::nullopt);
  // Only 0, 0 together means an unknown point; a single zero is a real edge position.
  EXPECT_EQ(clicks.activate(util::SteadyTime{} + 1s, 0, 5).position, (ScreenPoint{0, 5}));
}

}  // namespace
}  // namespace tallyvane::platform
