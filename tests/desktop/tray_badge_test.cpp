#include "desktop/tray_badge.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "support/tray_fixtures.hpp"

namespace tallyvane::desktop {
namespace {

// A typeface whose characters are 0.6 em wide and 1 em high, drawn as solid boxes with a
// half-covered first column (so partial coverage shows in the colours).
class BoxFont final : public platform::TextRasterizer {
 public:
  std::optional<platform::TextExtent> measure(std::string_view text, int size) override {
    ++measured;
    if (fail_measure) return std::nullopt;
    return platform::TextExtent{width_of(text, size), size};
  }
  std::optional<std::vector<std::uint8_t>> draw(std::string_view text, int size, int width, int height,
                                                int left) override {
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
    return static_cast<int>(std::ceil(static_cast<double>(text.size()) * size * 0.6));
  }
  int measured = 0;
  bool fail_measure = false;
  std::vector<int> drawn_sizes;
};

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

TEST(TrayBadgePainting, CoverageBecomesAlphaOverTheTextColour) {
  const platform::RgbaImage image = colour_badge({0, 128, 255}, 3, 1, k_badge_warning_colour);
  EXPECT_EQ(image, (platform::RgbaImage{3, 1, {0, 0, 0, 0, 255, 197, 105, 128, 255, 197, 105, 255}}));
  EXPECT_FALSE(platform::is_well_formed(colour_badge({0, 1}, 3, 1, k_badge_text_colour)));
}

TEST(TrayBadgePainting, TakesTheLargestSizeThatFitsTheTextArea) {
  struct Case {
    int side;
    std::string_view text;
    int size;
  } cases[] = {
      // 48: margins of 3, 42 pixels for the text: 3 characters x 0.6 em fit up to 23 pixels.
      {48, "40%", 23},
      {16, "40%", 7},      // 14 pixels of room
      {48, "A", 48},       // limited by the height
      {48, "100% ⚠", 8},  // eight bytes in this typeface
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.side));
    BoxFont font;
    auto image = paint_badge_image(c.text, c.side, font);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(font.drawn_sizes, std::vector<int>{c.size});
    EXPECT_EQ(image->width, c.side);
    EXPECT_EQ(image->height, c.side);
    // The first column of the text starts at the margin, half covered.
    const int margin = badge_text_area(c.side).left;
    const std::size_t row = static_cast<std::size_t>(c.side / 2);
    const std::size_t pixel = (row * static_cast<std::size_t>(c.side) + static_cast<std::size_t>(margin)) * 4;
    EXPECT_EQ(image->pixels[pixel + 3], 128);
    EXPECT_EQ(image->pixels[pixel - 1], 0);  // left of it: nothing
  }

  BoxFont font;
  auto too_long = paint_badge_image(std::string(40, 'x'), 16, font);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), "the text does not fit a 16-pixel picture");
  EXPECT_EQ(font.measured, 16);  // 16 down to 1
  EXPECT_TRUE(font.drawn_sizes.empty());

  auto images = paint_badge_images("40%", font);
  ASSERT_TRUE(images);
  ASSERT_EQ(images->size(), k_badge_sides.size());
  for (std::size_t i = 0; i < k_badge_sides.size(); ++i) EXPECT_EQ((*images)[i].width, k_badge_sides[i]);
}

TEST(TrayBadgeCarrier, LabelsAloneWhereTheHostDrawsThem) {
  struct Case {
    std::optional<std::string_view> desktop;
    BadgeCarrier carrier;
  } cases[] = {
      {"GNOME", BadgeCarrier::label},
      {"ubuntu:GNOME", BadgeCarrier::label},
      {"Unity", BadgeCarrier::label},
      {"KDE", BadgeCarrier::label_and_overlay},
      {"GNOME-Flashback:GNOMEx", BadgeCarrier::label_and_overlay},
      {"", BadgeCarrier::label_and_overlay},
      {std::nullopt, BadgeCarrier::label_and_overlay},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.desktop.value_or("(unset)")));
    EXPECT_EQ(badge_carrier_for(c.desktop), c.carrier);
  }
}

class TrayBadgeUpdates : public ::testing::Test {
 protected:
  void SetUp() override { testing::add_main_tray_icon(tray); }
  testing::FakeTrayIcon& icon() { return *tray.icons.front(); }

  testing::FakeTray tray;
  std::shared_ptr<BoxFont> font = std::make_shared<BoxFont>();
};

TEST_F(TrayBadgeUpdates, LabelAndOverlayFollowTheText) {
  TrayBadge badge(tray, font, BadgeCarrier::label_and_overlay);
  badge.update_badge_text("40%");
  EXPECT_EQ(icon().label, "40%");
  EXPECT_EQ(icon().overlay.size(), k_badge_sides.size());
  const std::size_t draws = font->drawn_sizes.size();
  badge.update_badge_text("40%");  // the same text is not painted again
  EXPECT_EQ(font->drawn_sizes.size(), draws);

  badge.update_badge_text(std::nullopt);
  EXPECT_EQ(icon().label, "");
  EXPECT_TRUE(icon().overlay.empty());
  EXPECT_EQ(badge.text(), std::nullopt);
}

TEST_F(TrayBadgeUpdates, LabelHostsGetNoOverlay) {
  TrayBadge badge(tray, font, BadgeCarrier::label);
  badge.update_badge_text("~40%");
  EXPECT_EQ(icon().label, "~40%");
  EXPECT_TRUE(icon().overlay.empty());
  EXPECT_TRUE(font->drawn_sizes.empty());
}

TEST_F(TrayBadgeUpdates, APaintFailureIsReportedAndLeavesNoOverlay) {
  TrayBadge badge(tray, font, BadgeCarrier::label_and_overlay);
  badge.update_badge_text("40%");
  ASSERT_FALSE(icon().overlay.empty());
  font->fail_measure = true;
  ::testing::internal::CaptureStderr();
  badge.update_badge_text("39%");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Could not paint the tray badge: the text could not be laid out\n");
  EXPECT_TRUE(icon().overlay.empty());
  EXPECT_EQ(icon().label, "39%");
  // The next text tries again.
  font->fail_measure = false;
  badge.update_badge_text("39%");
  EXPECT_FALSE(icon().overlay.empty());
}

TEST_F(TrayBadgeUpdates, WithoutTheIconTheTextIsDropped) {
  tray.icons.clear();
  ::testing::internal::CaptureStderr();
  auto badge = create_tray_badge(tray, font, BadgeCarrier::label_and_overlay);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Could not create the tray badge: there is no tray icon.\n");
  badge->update_badge_text("40%");
  EXPECT_TRUE(font->drawn_sizes.empty());
}

}  // namespace
}  // namespace tallyvane::desktop
