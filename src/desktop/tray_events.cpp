#include "desktop/tray_events.hpp"

#include <cstdio>

namespace tallyvane::desktop {
namespace {

PanelAnchor anchor_of(const platform::TrayEvent& event) {
  if (!event.position) return std::nullopt;
  return AnchorPoint{static_cast<double>(event.position->x), static_cast<double>(event.position->y)};
}

}  // namespace

void handle_tray_icon_event(const QuickPanel& panel, const platform::TrayEvent& event) {
  if (event.button != platform::MouseButton::left) return;
  switch (event.kind) {
    case platform::TrayEventKind::click:
      if (event.button_up) toggle_quick_panel(panel, anchor_of(event));
      return;
    case platform::TrayEventKind::double_click:
      show_quick_panel(panel, anchor_of(event));
      return;
  }
}

void reserve_reading_slot(platform::Tray& tray) {
  platform::TrayIcon* icon = tray.find_icon(k_tray_icon_id);
  if (icon == nullptr) {
    std::fputs("Could not reserve the tray reading slot: there is no tray icon.\n", stderr);
  } else if (!icon->set_label("")) {
    std::fputs("Could not reserve the tray reading slot: the tray icon refused its label.\n", stderr);
  }
}

}  // namespace tallyvane::desktop
