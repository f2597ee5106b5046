#pragma once
// The tray as StatusNotifierItems on the session bus (sni_item.hpp), their menu served as
// com.canonical.dbusmenu (dbus_menu.hpp). Internal to the Linux shell.
#include <memory>

#include "platform/tray.hpp"

namespace tallyvane::platform::gtk {

// Main thread, after GTK is initialised. Without a session bus the icons and menus exist but are
// shown nowhere (one line on standard error says so).
std::unique_ptr<Tray> make_status_notifier_tray();

}  // namespace tallyvane::platform::gtk
