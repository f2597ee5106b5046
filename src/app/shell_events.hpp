#pragma once
// What the application does when the desktop speaks: a second start, window events, the tray
// icon and the tray menu. Main thread; none of them fails towards the shell.
#include <string_view>

#include "app/application.hpp"
#include "platform/shell.hpp"

namespace tallyvane::app {

// A second start of the program handed over: the panel opens (with no anchor point); the second
// start's arguments and folder are not looked at.
void on_second_instance(platform::Shell& shell, Application& app);

// A close request on any window hides it. The panel hides when it loses the focus, unless it is
// pinned or a native dialog is open.
void handle_window_event(platform::Shell& shell, Application& app, platform::WebWindow& window,
                         platform::WindowEvent event);

// A click on the tray icon: a left click toggles the panel at the click point, a double click
// opens it there.
void handle_tray_icon_event(platform::Shell& shell, Application& app, const platform::TrayEvent& event);

// The tray menu item the user chose: "show" opens the panel (next to the icon when a host said
// where it is), "update" starts an interactive update
// check on a thread of its own (the item is only shown when the updater is configured), "quit"
// ends the program with code 0.
void handle_tray_menu_event(platform::Shell& shell, Application& app, std::string_view item_id);

// The registered panel shortcut was pressed: the panel opens next to the taskbar.
void handle_panel_shortcut(platform::Shell& shell, Application& app);

}  // namespace tallyvane::app
