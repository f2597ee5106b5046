/*
 * Opens, hides and remembers the one panel window, which it finds by label for each operation. A
 * tray click enters through toggle_quick_panel, which may pass on to show_quick_panel for placing,
 * showing and focusing. A focus loss hides the panel and leaves its instant in QuickState, where
 * the next toggle takes it out to tell whether the same click caused the hide.
 */
#include "desktop/quick_panel.hpp"

#include "config/product_info.hpp"

namespace tallyvane::desktop {

double QuickState::height() const {
  std::lock_guard lock(m_mutex);
  return m_height;
}

// Writing the height and reading the anchor under one lock gives the caller a pair that no other
// store can split.
PanelAnchor QuickState::store_height(double height) {
  std::lock_guard lock(m_mutex);
  m_height = height;
  return m_anchor;
}

void QuickState::store_anchor(PanelAnchor anchor) {
  std::lock_guard lock(m_mutex);
  m_anchor = anchor;
}

void QuickState::mark_hidden(util::SteadyTime when) {
  std::lock_guard lock(m_mutex);
  m_hidden_at = when;
}

std::optional<util::SteadyTime> QuickState::take_hidden_at() {
  std::lock_guard lock(m_mutex);
  // Taking the instant clears it, so one focus loss can swallow at most one click.
  return std::exchange(m_hidden_at, std::nullopt);
}

void QuickState::store_tray_point(PanelAnchor point) {
  std::lock_guard lock(m_mutex);
  m_tray_point = point;
}

PanelAnchor QuickState::tray_point() const {
  std::lock_guard lock(m_mutex);
  return m_tray_point;
}

platform::WebWindowOptions quick_panel_options() {
  platform::WebWindowOptions options;
  options.label = std::string(k_quick_label);
  options.title = std::string(config::product::k_name);
  options.width = k_panel_width;
  options.height = static_cast<int>(k_default_panel_height);
  options.resizable = false;
  options.decorated = false;
  options.always_on_top = true;
  options.skip_taskbar = true;
  options.all_workspaces = true;
  options.page = "/index.html";
  return options;
}

std::expected<platform::WebWindow*, std::string> create_quick_panel(platform::Shell& shell) {
  return shell.create_web_window(quick_panel_options());
}

platform::WebWindow* quick_panel_window(platform::Shell& shell) { return shell.find_window(k_quick_label); }

void show_quick_panel(const QuickPanel& panel, PanelAnchor anchor) {
  platform::WebWindow* window = quick_panel_window(panel.shell);
  if (window == nullptr) return;
  double height = panel.state.height();
  // On success the panel is already shown at physical size; on failure it gets its logical size,
  // since no monitor and so no scale was found.
  if (!place_quick_panel(*window, panel.shell.screen(), anchor, height, false)) {
    window->center(k_panel_width, nearest(height));
  }
  // Stored even when it is none, so that a later resize does not reuse the click of an earlier
  // opening.
  panel.state.store_anchor(anchor);
  // Needed after the centring path, which has not shown the window.
  window->show();
  window->focus();
}

void toggle_quick_panel(const QuickPanel& panel, PanelAnchor anchor) {
  // The instant is consumed before the visibility check. A click 120 ms after the hide is ignored,
  // one after exactly 300 ms goes on, and a clock reading earlier than the hide counts as too
  // soon.
  if (auto hidden_at = panel.state.take_hidden_at()) {
    util::SteadyTime now = panel.clock.steady();
    if (now < *hidden_at || now - *hidden_at < k_reopen_guard) return;
  }
  platform::WebWindow* window = quick_panel_window(panel.shell);
  if (window == nullptr) return;
  if (window->is_visible()) {
    window->hide();  // not a focus loss: the next click may reopen at once
    return;
  }
  show_quick_panel(panel, anchor);
}

void handle_window_event(const QuickPanel& panel, platform::WebWindow& window, platform::WindowEvent event,
                         bool keep_on_focus_loss) {
  switch (event) {
    case platform::WindowEvent::close_requested:
      window.hide();
      return;
    case platform::WindowEvent::focus_lost:
      // A focus loss reported once the panel is already hidden, as can follow the hide in
      // toggle_quick_panel, must not record an instant, or the next click would be swallowed.
      if (window.label() != k_quick_label || keep_on_focus_loss || !window.is_visible()) return;
      window.hide();
      panel.state.mark_hidden(panel.clock.steady());
      return;
  }
}

}  // namespace tallyvane::desktop
