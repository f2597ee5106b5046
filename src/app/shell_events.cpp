#include "app/shell_events.hpp"

#include "app/shell_app.hpp"
#include "app/tray_menu_items.hpp"

namespace tallyvane::app {

void show_panel(platform::Shell& shell, Application&) {
  if (auto* panel = shell.find_window(k_panel_label)) {
    panel->show();
    panel->focus();
  }
}

void on_second_instance(platform::Shell& shell, Application& app) {
  if (app.self_test) app.self_test->second_instance_arrived();
  show_panel(shell, app);
}

void handle_window_event(platform::Shell&, Application& app, platform::WebWindow& window,
                         platform::WindowEvent event) {
  switch (event) {
    case platform::WindowEvent::close_requested: window.hide(); return;
    case platform::WindowEvent::focus_lost:
      if (window.label() != k_panel_label) return;
      if (app.states.flags.panel_pinned.load() != 0 || app.states.flags.modal_dialog_open.load() != 0) return;
      if (window.is_visible()) window.hide();
      return;
  }
}

void handle_tray_menu_event(platform::Shell& shell, Application& app, std::string_view item_id) {
  if (item_id == k_menu_show) {
    show_panel(shell, app);
  } else if (item_id == k_menu_quit) {
    shell.quit(0);
  }
}

}  // namespace tallyvane::app
