#pragma once
// The reading beside the tray icon (the badge). Tray hosts that draw a label beside an item
// (GNOME's AppIndicator extension, Unity) show the badge text as the main icon's label; for the
// others the text is also painted into the item's overlay picture, which they draw over the icon.
// The painting is pure but for the text rasterizer. Main thread.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text_raster.hpp"
#include "platform/tray.hpp"

namespace tallyvane::desktop {

struct BadgeColour {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  bool operator==(const BadgeColour&) const = default;
};

inline constexpr BadgeColour k_badge_text_colour{248, 248, 248};
inline constexpr BadgeColour k_badge_warning_colour{255, 197, 105};
// The sides of the overlay pictures: the sizes panels draw icons at.
inline constexpr std::array<int, 5> k_badge_sides{16, 22, 24, 32, 48};

// Amber for the low-allowance form (a text of at least 4 bytes ending in a space and U+26A0),
// near-white for every other text, the cached form included.
BadgeColour badge_colour(std::string_view text);

// Coverage bytes to RGBA pixels in the colour: alpha is the coverage, nothing covered is
// transparent. Straight (not premultiplied) alpha, as tray pictures carry it.
platform::RgbaImage colour_badge(const std::vector<std::uint8_t>& coverage, int width, int height, BadgeColour colour);

// Where the text may go in a side x side picture: a margin of max(side / 16, 1) left and right.
struct BadgeTextArea {
  int left = 0;
  int right = 0;
  int height = 0;
};
BadgeTextArea badge_text_area(int side);

// The text at the largest font size from `side` pixels down to 1 that fits the area, coloured.
// Fails with the reason when no size fits or the rasterizer fails.
std::expected<platform::RgbaImage, std::string> paint_badge_image(std::string_view text, int side,
                                                                  platform::TextRasterizer& rasterizer);

// One picture for each of k_badge_sides.
std::expected<std::vector<platform::RgbaImage>, std::string> paint_badge_images(std::string_view text,
                                                                                platform::TextRasterizer& rasterizer);

enum class BadgeCarrier {
  label,                // the host draws the label; no overlay
  label_and_overlay,    // the host may not draw labels: paint the overlay too
};

// From $XDG_CURRENT_DESKTOP (a colon-separated list): GNOME and Unity hosts draw labels.
BadgeCarrier badge_carrier_for(std::optional<std::string_view> current_desktop);

// The badge of the main tray icon. Without a rasterizer, or without the icon, only the label
// (or nothing) carries the text.
class TrayBadge {
 public:
  TrayBadge(platform::Tray& tray, std::shared_ptr<platform::TextRasterizer> rasterizer, BadgeCarrier carrier)
      : m_tray(tray), m_rasterizer(std::move(rasterizer)), m_carrier(carrier) {}

  // Text: show it beside the icon. None: no badge. A paint failure leaves the overlay empty and
  // is written to standard error; the label still carries the text.
  void update_badge_text(std::optional<std::string> text);

  const std::optional<std::string>& text() const { return m_text; }

 private:
  platform::Tray& m_tray;
  std::shared_ptr<platform::TextRasterizer> m_rasterizer;
  BadgeCarrier m_carrier;
  std::optional<std::string> m_text;
  std::optional<std::string> m_painted;  // the text the overlay shows
};

// The badge over the main tray icon. Without that icon it writes to standard error; the badge
// then drops every text it is given.
std::unique_ptr<TrayBadge> create_tray_badge(platform::Tray& tray, std::shared_ptr<platform::TextRasterizer> rasterizer,
                                             BadgeCarrier carrier);

}  // namespace tallyvane::desktop
