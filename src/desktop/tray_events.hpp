#pragma once
// What a click on the tray icon does, and the tray's cell for the reading beside the icon.
#include <string_view>

#include "desktop/quick_panel.hpp"
#include "platform/tray.hpp"

namespace tallyvane::desktop {

inline constexpr std::string_view k_tray_icon_id = "tallyvane";

// A released left click toggles the panel at the click point; a left double click shows it
// there. Other buttons do nothing to the panel.
void handle_tray_icon_event(const QuickPanel& panel, const platform::TrayEvent& event);

// The reading (the percentage left) is drawn by the tray host as the main icon's label, right
// beside the icon: this desktop needs no second icon to hold its place. Reserving the slot
// clears that label, so the slot starts hidden. A failure is written to standard error.
void reserve_reading_slot(platform::Tray& tray);

}  // namespace tallyvane::desktop
