/*
 * Checks how the tray reading is painted and which part of the tray carries it. The painting tests
 * go from the text's colour and its split into parts, through the coverage masks, to whole
 * pictures drawn with a box typeface whose sizes can be worked out by hand. The update tests put a
 * main icon and a reading slot into a fake tray, send texts through a badge, and watch the icon's
 * label and the slot's pictures and visibility. The main icon has to be added before the slot,
 * since the tests find them as the first and the last icon.
 */
#include "desktop/tray_badge.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "desktop/tray_events.hpp"
#include "support/tray_fixtures.hpp"

namespace tallyvane::desktop {
namespace {

// A typeface whose characters are 0.6 em wide and 1 em high, drawn as solid boxes with a
// half-covered first column (so partial coverage shows in the colours).
class BoxFont final : public platform::TextRasterizer {
 public:
  std::optional<platform::TextExtent> measure(std::string_view text, int size) override {
    ++measured;
    // Stands for a text the typeface cannot lay out; the painter turns it into an error.
    if (fail_measure) return std::nullopt;
    return platform::TextExtent{width_of(text, size), size};
  }
  // Returns one coverage byte per pixel, row by row, with the box centred vertically and starting
  // at left. Nothing is clipped, so the canvas must be at least size high and left +
  // width_of(text, size) wide.
  std::optional<std::vector<std::uint8_t>> draw(std::string_view text, int size, int width, int height,
                                                int left) override {
    // Noted on every call, so an empty list proves that nothing was drawn and an unchanged length
    // that nothing was painted again.
    drawn_sizes.push_back(size);
    std::vector<std::uint8_t> coverage(static_cast<std::size_t>(width * height));
    const int top = (height - size) / 2;
    for (int y = top; y < top + size; ++y) {
      for (int x = left; x < left + width_of(text, size); ++x) {
        coverage[static_cast<std::size_t>(y * width + x)] = x == left ? 128 : 255;
      }
    }
    return coverage;
  }
  static int width_of(std::string_view text, int size) {
    // Rounds up to whole pixels: "42" at 16 px is 2 * 16 * 0.6 = 19.2, so 20. It counts bytes,
    // which equals characters for the digits, "~" and "%".
    return static_cast<int>(std::ceil(static_cast<double>(text.size()) * size * 0.6));
  }
  int measured = 0;
  bool fail_measure = false;
  std::vector<int> drawn_sizes;
};

// The ending decides: a space and the three-byte sign. What stands before it is free, even
// nothing, but without the space the text keeps the plain colour.
TEST(TrayBadgePainting, AmberOnlyForTheLowAllowanceForm) {
  struct Case {
    std::string_view text;
    BadgeColour colour;
  } cases[] = {
      {"40% ⚠", k_badge_warning_colour},
      {"x ⚠", k_badge_warning_colour},
      {" ⚠", k_badge_warning_colour},  // exactly four bytes
      {"⚠", k_badge_text_colour},
      {"40%⚠", k_badge_text_colour},
      {"~40%", k_badge_text_colour},
      {"40%", k_badge_text_colour},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(badge_colour(c.text), c.colour);
  }
}


std::uint8_t alpha_at(const platform::RgbaImage& image, int x, int y) {
  // Four bytes per pixel, alpha last. The casts make the index arithmetic run in size_t rather
  // than int.
  return image.pixels[(static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(x)) * 4 + 3];
}

// The pixels of the text colour (the pill is dark, so these are the strokes), as a mask.
Mask text_pixels(const platform::RgbaImage& image, BadgeColour colour) {
  Mask mask{image.width, image.height, std::vector<std::uint8_t>(image.pixels.size() / 4)};
  for (std::size_t i = 0; i < mask.coverage.size(); ++i) {
    const std::uint8_t* p = &image.pixels[i * 4];
    // Only the exact colour at full alpha counts, so a pixel blended with the pill at a stroke's
    // edge is left out.
    if (p[0] == colour.red && p[1] == colour.green && p[2] == colour.blue && p[3] == 255) mask.coverage[i] = 255;
  }
  return mask;
}

// A lone "%" stays in the first part, and a text without one leaves the second part empty.
TEST(TrayBadgePainting, SplitsTheDigitsFromTheSmallerPercentSign) {
  struct Case {
    std::string_view text;
    BadgeParts parts;
  } cases[] = {
      {"40%", {"40", "%"}},
      {"~40%", {"~40", "%"}},
      {"40% ⚠", {"40", "%"}},  // the sign is the amber colour
      {"100%", {"100", "%"}},
      {"%", {"%", ""}},
      {"40", {"40", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(badge_parts(c.text), c.parts);
  }
}

TEST(TrayBadgePainting, NarrowingAveragesTheColumnsItMerges) {
  const Mask mask{4, 1, {255, 0, 255, 255}};
  // Each new column covers two old ones: (255 + 0) / 2 rounds up to 128, and (255 + 255) / 2 is
  // 255.
  EXPECT_EQ(resampled_width(mask, 2).coverage, (std::vector<std::uint8_t>{128, 255}));
  EXPECT_EQ(resampled_width(mask, 4).coverage, mask.coverage);
  // Each new column covers one and a half old ones. The second takes half of a 0 and the whole
  // 255: 255 / 1.5 = 170.
  EXPECT_EQ(resampled_width(Mask{3, 1, {0, 0, 255}}, 2).coverage, (std::vector<std::uint8_t>{0, 170}));
  EXPECT_TRUE(resampled_width(Mask{2, 1, {1}}, 1).coverage.empty());  // not a whole mask
}

TEST(TrayBadgePainting, InkBoxSkipsFaintCoverage) {
  const Mask mask{3, 3, {0, 20, 0,  //
                         0, 200, 0,  //
                         0, 0, 255}};
  // Left, top, right, bottom, the last two exclusive. The 20 in the top row is too faint for the
  // default threshold; with a threshold of 10 it counts and the top moves from 1 to 0.
  EXPECT_EQ(ink_box(mask), (InkBox{1, 1, 3, 3}));
  EXPECT_EQ(ink_box(mask, 10), (InkBox{1, 0, 3, 3}));
  EXPECT_EQ(ink_box(Mask{2, 1, {0, 0}}), std::nullopt);
}

TEST(TrayBadgePainting, ThePillSpansTheWidthWithRoundedEnds) {
  for (int side : k_badge_sides) {
    SCOPED_TRACE(side);
    const Mask pill = pill_mask(side);
    const BadgeFrame frame = badge_frame(side);
    // At half height the pill is at its widest, so both outermost columns must be fully covered
    // there.
    const int middle = frame.pill_top + frame.pill_height / 2;
    const auto coverage = [&](int x, int y) { return pill.coverage[static_cast<std::size_t>(y * side + x)]; };
    EXPECT_EQ(coverage(0, middle), 255);
    EXPECT_EQ(coverage(side - 1, middle), 255);
    EXPECT_EQ(coverage(side / 2, frame.pill_top - 1), 0);
    EXPECT_EQ(coverage(side / 2, frame.pill_top), 255);
    EXPECT_LT(coverage(0, frame.pill_top), 128);  // a rounded corner
    // The bottom is exclusive: pill_top + pill_height is the first row below the pill.
    EXPECT_EQ(coverage(side / 2, frame.pill_top + frame.pill_height), 0);
  }
}

TEST(TrayBadgePainting, DigitsStandTallInEverySquareAndThePercentSmaller) {
  // The size is a trade between height and narrowing. "100%" at 16 px would be 29 + 6 = 35 wide
  // and need 20 / 35 = 0.57, tighter than the 0.63 it gets at 15 px, so it gives up one pixel of
  // height.
  struct Case {
    int side;
    std::string_view text;
    int size;  // the digits' height: their font size in the box typeface (characters 1 em tall)
  } cases[] = {
      // 22: 20 pixels across, 16 of height for ink. At 16 px "42" is 20 wide and "%" (9 px) 6:
      // 26 narrowed to 20 (0.77).
      {22, "42%", 16},
      {22, "40% ⚠", 16},
      // "100" needs more narrowing: at 15 px, 27 + 5 = 32 narrowed to 20 (0.63).
      {22, "100%", 15},
      {22, "~42%", 15},
      {16, "42%", 10},
      {48, "42%", 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.side));
    BoxFont font;
    auto image = paint_badge_image(c.text, c.side, font);
    ASSERT_TRUE(image) << image.error();
    ASSERT_EQ(image->width, c.side);
    ASSERT_EQ(image->height, c.side);
    const BadgeColour colour = badge_colour(c.text);
    // The mask holds only 0 and 255, so a threshold of 1 takes in every stroke pixel.
    auto ink = ink_box(text_pixels(*image, colour), 1);
    ASSERT_TRUE(ink);
    EXPECT_EQ(ink->bottom - ink->top, c.size);  // the digits' full height, not narrowed
    const BadgeFrame frame = badge_frame(c.side);
    EXPECT_GE(ink->top, frame.pill_top);
    EXPECT_LE(ink->bottom, frame.pill_top + frame.pill_height);
    // The text area is centred, with one pixel of tolerance on either side. At side 22 with 20
    // pixels of text the margin is 1, so the ink may span 0 to 22.
    EXPECT_GE(ink->left, (c.side - frame.text_width) / 2 - 1);
    EXPECT_LE(ink->right, c.side - (c.side - frame.text_width) / 2 + 1);
    // The pill is dark under the text and lets the panel through above and below it.
    EXPECT_EQ(alpha_at(*image, c.side / 2, 0), 0);
    // The right edge at half height is pill without text, so the pill's own alpha shows unmixed.
    EXPECT_EQ(alpha_at(*image, c.side - 1, frame.pill_top + frame.pill_height / 2), k_badge_pill_alpha);
  }
}

TEST(TrayBadgePainting, TextThatFitsNoSizeFails) {
  BoxFont font;
  // Forty digits are 240 pixels wide even at 10 px, far more than narrowing can bring into 16.
  auto too_long = paint_badge_image(std::string(40, '4') + "%", 16, font);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), "the text does not fit a 16-pixel picture");
  EXPECT_TRUE(font.drawn_sizes.empty());  // measuring told it: nothing was drawn

  font.fail_measure = true;
  auto unmeasured = paint_badge_image("40%", 22, font);
  ASSERT_FALSE(unmeasured);
  EXPECT_EQ(unmeasured.error(), "the text could not be laid out");

  BoxFont fresh;
  // One picture for each entry of k_badge_sides, in the same order.
  auto images = paint_badge_images("40%", fresh);
  ASSERT_TRUE(images);
  ASSERT_EQ(images->size(), k_badge_sides.size());
  for (std::size_t i = 0; i < k_badge_sides.size(); ++i) {
    EXPECT_EQ((*images)[i].width, k_badge_sides[i]);
    EXPECT_EQ((*images)[i].height, k_badge_sides[i]);
  }
}

class TrayBadgeUpdates : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::add_main_tray_icon(tray);
    reserve_reading_slot(tray, nullptr, nullptr);
  }
  testing::FakeTrayIcon& icon() { return *tray.icons.front(); }
  testing::FakeTrayIcon& slot() { return *tray.icons.back(); }

  testing::FakeTray tray;
  // Shared with the badge, so a test can make measuring fail or count the draws after handing the
  // typeface over.
  std::shared_ptr<BoxFont> font = std::make_shared<BoxFont>();
};

TEST_F(TrayBadgeUpdates, EachHostGetsTheLabelOrTheSlot) {
  struct Case {
    std::optional<std::string> desktop;
    std::optional<std::string> host;
    std::string label;
    bool slot;
  } cases[] = {
      {"GNOME", "gnome-shell", "40%", false},
      {"XFCE", std::nullopt, "", true},
      {std::nullopt, "lxqt-panel", "", true},
      {std::nullopt, std::nullopt, "40%", true},  // unknown: both
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.desktop.value_or("-") + " / " + c.host.value_or("-"));
    // A new tray for each row, so that no label or visible slot carries over from the row before.
    testing::FakeTray fresh;
    testing::add_main_tray_icon(fresh);
    reserve_reading_slot(fresh, nullptr, nullptr);
    fresh.host = c.host;
    auto badge = create_tray_badge(fresh, font, c.desktop);
    badge->update_badge_text("40%");
    EXPECT_EQ(fresh.icons.front()->label, c.label);
    EXPECT_EQ(fresh.icons.back()->visible, c.slot);
    if (c.slot) {
      EXPECT_EQ(fresh.icons.back()->settings.images.size(), k_badge_sides.size());
    }
  }
}

TEST_F(TrayBadgeUpdates, TheSlotLeavesWithTheTextAndFollowsTheHost) {
  ASSERT_FALSE(slot().visible);  // out of the tray until there is a reading
  auto badge = create_tray_badge(tray, font, "XFCE");
  badge->update_badge_text("40%");
  EXPECT_TRUE(slot().visible);
  const auto pictures = slot().settings.images;
  const std::size_t draws = font->drawn_sizes.size();
  badge->update_badge_text("40%");  // the same text is not painted again
  EXPECT_EQ(font->drawn_sizes.size(), draws);

  // A GNOME Shell takes over the tray (an XFCE session with another host): the label, no slot.
  tray.change_host("gnome-shell");
  // No new text was sent: the host change alone moves the reading, so the badge must remember its
  // text.
  EXPECT_EQ(icon().label, "40%");
  EXPECT_FALSE(slot().visible);
  tray.change_host("xfce4-panel");
  EXPECT_EQ(icon().label, "");
  EXPECT_TRUE(slot().visible);
  // The slot returns with the same pictures it had before the label took over.
  EXPECT_EQ(slot().settings.images, pictures);

  badge->update_badge_text(std::nullopt);
  EXPECT_FALSE(slot().visible);
  EXPECT_EQ(badge->text(), std::nullopt);
  badge->update_badge_text("39% ⚠");
  EXPECT_TRUE(slot().visible);
  EXPECT_NE(slot().settings.images, pictures);
}

TEST_F(TrayBadgeUpdates, APaintFailureIsReportedAndKeepsTheSlotOut) {
  auto badge = create_tray_badge(tray, font, "KDE");
  badge->update_badge_text("40%");
  ASSERT_TRUE(slot().visible);
  font->fail_measure = true;
  ::testing::internal::CaptureStderr();
  // The text has to differ from "40%", because a repeated text is not painted again and the
  // failure would not be reached.
  badge->update_badge_text("39%");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Could not paint the tray badge: the text could not be laid out\n");
  // The slot goes rather than keep showing the outdated 40%.
  EXPECT_FALSE(slot().visible);
  // The next text tries again.
  font->fail_measure = false;
  // The same text as the failed one, and yet it is painted: a failure must not count as already
  // done.
  badge->update_badge_text("39%");
  EXPECT_TRUE(slot().visible);

  // Without a rasterizer there is no picture: the label carries the reading on every host.
  auto unpainted = create_tray_badge(tray, nullptr, "KDE");
  unpainted->update_badge_text("38%");
  EXPECT_EQ(icon().label, "38%");
  EXPECT_FALSE(slot().visible);
}

TEST_F(TrayBadgeUpdates, WithoutTheIconTheTextIsDropped) {
  tray.icons.clear();
  ::testing::internal::CaptureStderr();
  // A badge comes back even without an icon, so callers can go on sending it texts, which are
  // dropped without painting.
  auto badge = create_tray_badge(tray, font, std::nullopt);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Could not create the tray badge: there is no tray icon.\n");
  badge->update_badge_text("40%");
  EXPECT_TRUE(font->drawn_sizes.empty());
}

}  // namespace
}  // namespace tallyvane::desktop
