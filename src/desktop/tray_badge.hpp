#pragma once
// The reading beside the tray icon (the badge). Hosts that draw an item's label beside its icon
// (GNOME's AppIndicator extension, Unity) get the text as the main icon's label; the others get
// the reading slot, a second tray icon whose picture is the text painted on a dark pill and which
// is in the tray only while there is a text (tray_host.hpp decides which). The painting is pure
// but for the text rasterizer. Main thread.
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
// A dark pill under the text reads on light and dark panels alike.
inline constexpr BadgeColour k_badge_pill_colour{32, 32, 36};
inline constexpr std::uint8_t k_badge_pill_alpha = 235;
// Square pictures only: hosts squeeze a wide one to half its height.
inline constexpr std::array<int, 5> k_badge_sides{16, 22, 24, 32, 48};
// The "%" is drawn at this share of the digits' font size, and the whole text may be narrowed
// down to this share of its width: at 22 pixels two digits then stand 9 or more pixels tall.
inline constexpr double k_badge_suffix_scale = 0.55;
inline constexpr double k_badge_min_condense = 0.62;

// Amber for the low-allowance form (a text of at least 4 bytes ending in a space and U+26A0),
// near-white for every other text, the cached form included.
BadgeColour badge_colour(std::string_view text);

// What the picture draws: the text before the first "%" at full size, the "%" smaller. What
// follows the "%" (the low-allowance sign) is left out: the amber colour says it.
struct BadgeParts {
  std::string main;
  std::string suffix;
  bool operator==(const BadgeParts&) const = default;
};
BadgeParts badge_parts(std::string_view text);

// A coverage mask: 0 nothing, 255 fully covered, rows from the top.
struct Mask {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> coverage;
};

// The mask narrowed (or widened) to `width` columns, each the average of what it covers.
Mask resampled_width(const Mask& mask, int width);

// The columns and rows holding coverage of at least `threshold` (right and bottom exclusive);
// none for an empty mask.
struct InkBox {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  bool operator==(const InkBox&) const = default;
};
std::optional<InkBox> ink_box(const Mask& mask, std::uint8_t threshold = 96);

// Where the pill and the text go in a side x side picture.
struct BadgeFrame {
  int pill_top = 0;
  int pill_height = 0;
  int radius = 0;
  int text_width = 0;   // room across
  int text_height = 0;  // room for the digits' ink
};
BadgeFrame badge_frame(int side);

// The pill's coverage in a side x side picture: a rounded rectangle across the whole width.
Mask pill_mask(int side);

// The text over the pill, the largest font size from `side` down that fits: straight-alpha RGBA.
// Fails with the reason when no size fits or the rasterizer fails.
std::expected<platform::RgbaImage, std::string> paint_badge_image(std::string_view text, int side,
                                                                  platform::TextRasterizer& rasterizer);

// One picture for each of k_badge_sides.
std::expected<std::vector<platform::RgbaImage>, std::string> paint_badge_images(std::string_view text,
                                                                                platform::TextRasterizer& rasterizer);

// The badge: the main icon's label and the reading slot. Without a rasterizer the slot cannot be
// painted and the label carries the text everywhere.
class TrayBadge {
 public:
  TrayBadge(platform::Tray& tray, std::shared_ptr<platform::TextRasterizer> rasterizer,
            std::optional<std::string> current_desktop)
      : m_tray(tray), m_rasterizer(std::move(rasterizer)), m_current_desktop(std::move(current_desktop)) {}

  // Text: show it. None: no label, and the slot leaves the tray. A paint failure is written to
  // standard error and keeps the slot out of the tray.
  void update_badge_text(std::optional<std::string> text);
  // The tray host changed: the text goes where the new host shows it.
  void host_changed() { apply(); }

  const std::optional<std::string>& text() const { return m_text; }

 private:
  void apply();

  platform::Tray& m_tray;
  std::shared_ptr<platform::TextRasterizer> m_rasterizer;
  std::optional<std::string> m_current_desktop;
  std::optional<std::string> m_text;
  std::optional<std::string> m_painted;  // the text the slot's pictures show
};

// The badge over the main tray icon and the reading slot, following the tray host. Without the
// main icon it writes to standard error; the badge then drops every text it is given. The tray
// must outlive the badge's use (the shell's tray does: it goes before the application's states).
std::unique_ptr<TrayBadge> create_tray_badge(platform::Tray& tray, std::shared_ptr<platform::TextRasterizer> rasterizer,
                                             std::optional<std::string> current_desktop);

}  // namespace tallyvane::desktop
