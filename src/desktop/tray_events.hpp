#pragma once
// What a click on a tray icon does, and the reading slot: the second tray icon that shows the
// reading on hosts that draw no label beside an icon.
#include <functional>
#include <memory>
#include <string_view>

#include "desktop/quick_panel.hpp"
#include "platform/tray.hpp"

namespace tallyvane::desktop {

inline constexpr std::string_view k_tray_icon_id = "tallyvane";
inline constexpr std::string_view k_reading_slot_id = "tallyvane-reading";

// A released left click toggles the panel at the click point; a left double click shows it
// there. Other buttons do nothing to the panel. Every event that says where the icon is (a left
// or right click) is remembered, so that the tray menu can open the panel next to the icon.
void handle_tray_icon_event(const QuickPanel& panel, const platform::TrayEvent& event);

// The tray menu's open item: the panel next to the icon where a host said where that is, else
// next to the taskbar under the pointer.
void show_panel_from_tray_menu(const QuickPanel& panel);

// Creates the reading slot, out of the tray until there is a reading, with the main icon's menu
// and click handler. A failure is written to standard error; the label then carries the reading.
void reserve_reading_slot(platform::Tray& tray, std::shared_ptr<platform::TrayMenu> menu,
                          std::function<void(const platform::TrayEvent&)> on_event);

}  // namespace tallyvane::desktop
