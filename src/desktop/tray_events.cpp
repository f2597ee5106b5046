/*
 * Turns tray icon events into quick panel actions and creates the hidden icon that later shows the
 * reading. A click's position goes into the panel's state, where the tray menu's open item picks
 * it up afterwards, so both routes open the panel near the icon.
 */
#include "desktop/tray_events.hpp"

#include <cstdio>

#include "config/product_info.hpp"

namespace tallyvane::desktop {
namespace {

PanelAnchor anchor_of(const platform::TrayEvent& event) {
  if (!event.position) return std::nullopt;
  return AnchorPoint{static_cast<double>(event.position->x), static_cast<double>(event.position->y)};
}

}  // namespace

void handle_tray_icon_event(const QuickPanel& panel, const platform::TrayEvent& event) {
  // Stored before the button check so that a right click counts too. An event without a position
  // leaves the last known point alone instead of replacing it with none.
  if (event.position && event.button != platform::MouseButton::middle) panel.state.store_tray_point(anchor_of(event));
  if (event.button != platform::MouseButton::left) return;
  switch (event.kind) {
    case platform::TrayEventKind::click:
      // Acting on the press as well would toggle twice and leave the panel as it was.
      if (event.button_up) toggle_quick_panel(panel, anchor_of(event));
      return;
    case platform::TrayEventKind::double_click:
      show_quick_panel(panel, anchor_of(event));
      return;
  }
}

void show_panel_from_tray_menu(const QuickPanel& panel) { show_quick_panel(panel, panel.state.tray_point()); }

void reserve_reading_slot(platform::Tray& tray, std::shared_ptr<platform::TrayMenu> menu,
                          std::function<void(const platform::TrayEvent&)> on_event) {
  platform::TrayIconSettings settings;
  settings.id = std::string(k_reading_slot_id);
  settings.title = std::string(config::product::k_name);
  settings.tooltip = std::string(config::product::k_name);
  // The slot's picture is the reading; until the first one it is all but transparent.
  settings.images.push_back({16, 16, std::vector<std::uint8_t>(16 * 16 * 4, 0)});
  // Byte 3 of each RGBA pixel is its alpha, here 1 of 255.
  for (std::size_t i = 3; i < settings.images.front().pixels.size(); i += 4) settings.images.front().pixels[i] = 1;
  settings.menu = std::move(menu);
  settings.on_event = std::move(on_event);
  settings.visible = false;
  if (auto created = tray.create_icon(std::move(settings)); !created) {
    std::fprintf(stderr, "Could not reserve the tray reading slot: %s\n", created.error().c_str());
  }
}

}  // namespace tallyvane::desktop
