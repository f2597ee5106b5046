/*
 * Passes desktop events on to the quick panel and adds what the application knows: the self-test,
 * the flags that keep the panel open, and the update checker.
 */
#include "app/shell_events.hpp"

#include "app/tray_menu_items.hpp"
#include "desktop/panel_shortcut.hpp"
#include "desktop/tray_events.hpp"

namespace tallyvane::app {

void on_second_instance(platform::Shell& shell, Application& app) {
  // Set only in a self-test run; told before the panel opens.
  if (app.self_test) app.self_test->second_instance_arrived();
  desktop::show_quick_panel(app.quick_panel(shell), std::nullopt);
}

void handle_window_event(platform::Shell& shell, Application& app, platform::WebWindow& window,
                         platform::WindowEvent event) {
  // Read afresh at each event; either flag is enough, so an unpinned panel stays while a dialog is
  // open.
  const bool keep = app.states.flags.panel_pinned.load() != 0 || app.states.flags.modal_dialog_open.load() != 0;
  desktop::handle_window_event(app.quick_panel(shell), window, event, keep);
}

void handle_tray_icon_event(platform::Shell& shell, Application& app, const platform::TrayEvent& event) {
  desktop::handle_tray_icon_event(app.quick_panel(shell), event);
}

// An id that matches none of the three items is ignored.
void handle_tray_menu_event(platform::Shell& shell, Application& app, std::string_view item_id) {
  if (item_id == k_menu_show) {
    desktop::show_panel_from_tray_menu(app.quick_panel(shell));
  } else if (item_id == k_menu_update) {
    if (app.updates) app.updates->check_now();  // no checker: the updater is off and the item hidden
  } else if (item_id == k_menu_quit) {
    shell.quit(0);
  }
}

void handle_panel_shortcut(platform::Shell& shell, Application& app) {
  desktop::handle_panel_shortcut(app.quick_panel(shell));
}

}  // namespace tallyvane::app
