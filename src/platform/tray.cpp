#include "platform/tray.hpp"

namespace tallyvane::platform {

bool is_well_formed(const RgbaImage& image) {
  return image.width > 0 && image.width <= k_max_image_side && image.height > 0 && image.height <= k_max_image_side &&
         image.pixels.size() == static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4;
}

std::vector<std::uint8_t> argb32_network_order(const RgbaImage& image) {
  if (!is_well_formed(image)) return {};
  std::vector<std::uint8_t> argb(image.pixels.size());
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    argb[i] = image.pixels[i + 3];
    argb[i + 1] = image.pixels[i];
    argb[i + 2] = image.pixels[i + 1];
    argb[i + 3] = image.pixels[i + 2];
  }
  return argb;
}

TrayEvent ActivationClassifier::activate(util::SteadyTime now, int x, int y) {
  TrayEvent event;
  if (x != 0 || y != 0) event.position = ScreenPoint{x, y};
  if (m_last_click && now >= *m_last_click && now - *m_last_click < m_double_click_time) {
    event.kind = TrayEventKind::double_click;
    m_last_click.reset();
  } else {
    m_last_click = now;
  }
  return event;
}

}  // namespace tallyvane::platform
