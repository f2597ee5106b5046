#include "desktop/tray_badge.hpp"

#include <algorithm>
#include <cstdio>

#include "desktop/tray_events.hpp"
#include "platform/current_desktop.hpp"

namespace tallyvane::desktop {

BadgeColour badge_colour(std::string_view text) {
  constexpr std::string_view k_warning_suffix = " ⚠";
  return text.size() >= 4 && text.ends_with(k_warning_suffix) ? k_badge_warning_colour : k_badge_text_colour;
}

platform::RgbaImage colour_badge(const std::vector<std::uint8_t>& coverage, int width, int height, BadgeColour colour) {
  platform::RgbaImage image{width, height, {}};
  if (width <= 0 || height <= 0 || coverage.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    return image;
  }
  image.pixels.resize(coverage.size() * 4);
  for (std::size_t i = 0; i < coverage.size(); ++i) {
    const std::uint8_t c = coverage[i];
    if (c == 0) continue;  // stays (0, 0, 0, 0)
    image.pixels[i * 4] = colour.red;
    image.pixels[i * 4 + 1] = colour.green;
    image.pixels[i * 4 + 2] = colour.blue;
    image.pixels[i * 4 + 3] = c;
  }
  return image;
}

BadgeTextArea badge_text_area(int side) {
  const int margin = std::max(side / 16, 1);
  return {margin, side - margin, side};
}

std::expected<platform::RgbaImage, std::string> paint_badge_image(std::string_view text, int side,
                                                                  platform::TextRasterizer& rasterizer) {
  const BadgeTextArea area = badge_text_area(side);
  if (area.height <= 0 || area.left >= area.right) return std::unexpected(std::string("the picture has no room for text"));
  for (int size = side; size >= 1; --size) {
    auto extent = rasterizer.measure(text, size);
    if (!extent) return std::unexpected(std::string("the text could not be laid out"));
    if (extent->width > area.right - area.left || extent->height > area.height) continue;
    auto coverage = rasterizer.draw(text, size, side, side, area.left);
    if (!coverage) return std::unexpected(std::string("the text could not be drawn"));
    platform::RgbaImage image = colour_badge(*coverage, side, side, badge_colour(text));
    if (!platform::is_well_formed(image)) return std::unexpected(std::string("the text could not be drawn"));
    return image;
  }
  return std::unexpected("the text does not fit a " + std::to_string(side) + "-pixel picture");
}

std::expected<std::vector<platform::RgbaImage>, std::string> paint_badge_images(std::string_view text,
                                                                                platform::TextRasterizer& rasterizer) {
  std::vector<platform::RgbaImage> images;
  for (int side : k_badge_sides) {
    auto image = paint_badge_image(text, side, rasterizer);
    if (!image) return std::unexpected(image.error());
    images.push_back(std::move(*image));
  }
  return images;
}

BadgeCarrier badge_carrier_for(std::optional<std::string_view> current_desktop) {
  const bool labels = platform::current_desktop_is(current_desktop, "GNOME") ||
                      platform::current_desktop_is(current_desktop, "Unity");
  return labels ? BadgeCarrier::label : BadgeCarrier::label_and_overlay;
}

void TrayBadge::update_badge_text(std::optional<std::string> text) {
  m_text = std::move(text);
  platform::TrayIcon* icon = m_tray.find_icon(k_tray_icon_id);
  if (icon == nullptr) return;  // no icon to carry it: the text is dropped
  icon->set_label(m_text.value_or(""));
  if (m_carrier != BadgeCarrier::label_and_overlay || !m_rasterizer || m_painted == m_text) return;
  if (!m_text) {
    icon->set_overlay({});
    m_painted.reset();
    return;
  }
  auto images = paint_badge_images(*m_text, *m_rasterizer);
  if (!images) {
    std::fprintf(stderr, "Could not paint the tray badge: %s\n", images.error().c_str());
    icon->set_overlay({});
    m_painted.reset();
    return;
  }
  m_painted = icon->set_overlay(*images) ? m_text : std::nullopt;
}

std::unique_ptr<TrayBadge> create_tray_badge(platform::Tray& tray, std::shared_ptr<platform::TextRasterizer> rasterizer,
                                             BadgeCarrier carrier) {
  if (tray.find_icon(k_tray_icon_id) == nullptr) {
    std::fputs("Could not create the tray badge: there is no tray icon.\n", stderr);
  }
  return std::make_unique<TrayBadge>(tray, std::move(rasterizer), carrier);
}

}  // namespace tallyvane::desktop
