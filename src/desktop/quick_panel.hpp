#pragma once
// The panel: one undecorated web-view window labelled "quick", created hidden at start-up and then
// only shown, hidden, sized and moved, so that the page keeps its state between openings. Every
// way of opening it goes through show_quick_panel or toggle_quick_panel. Main thread.
#include <chrono>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/panel_placement.hpp"
#include "platform/shell.hpp"
#include "util/clock.hpp"

namespace tallyvane::desktop {

inline constexpr std::string_view k_quick_label = "quick";
inline constexpr double k_default_panel_height = 660.0;  // logical pixels
// The heights the page may ask for, both ends allowed.
inline constexpr double k_min_panel_height = 300.0;
inline constexpr double k_max_panel_height = 660.0;
// A click that arrives this soon after a focus loss hid the panel is the click that took the
// focus away: it must not reopen the panel.
inline constexpr std::chrono::milliseconds k_reopen_guard{300};

// The panel's process-wide state. The lock is held only to copy or store a field, never across a
// window call.
class QuickState {
 public:
  double height() const;
  // Stores the height the page asked for and hands back the stored anchor.
  PanelAnchor store_height(double height);
  void store_anchor(PanelAnchor anchor);
  void mark_hidden(util::SteadyTime when);
  // The instant of the last focus-loss hide, which this clears.
  std::optional<util::SteadyTime> take_hidden_at();
  // Where a tray host last said its icon is (a click on it), for openings that come with no point.
  void store_tray_point(PanelAnchor point);
  PanelAnchor tray_point() const;

 private:
  mutable std::mutex m_mutex;
  PanelAnchor m_anchor;
  std::optional<util::SteadyTime> m_hidden_at;
  PanelAnchor m_tray_point;
  double m_height = k_default_panel_height;
};

// What the panel operations reach.
struct QuickPanel {
  platform::Shell& shell;
  QuickState& state;
  const util::Clock& clock;
};

// The settings of the panel window.
platform::WebWindowOptions quick_panel_options();

// Creates the hidden panel window showing the page; the shell's error otherwise.
std::expected<platform::WebWindow*, std::string> create_quick_panel(platform::Shell& shell);

platform::WebWindow* quick_panel_window(platform::Shell& shell);

// Places and shows the panel and gives it the keyboard focus. Should placing fail, the panel
// opens at its logical size in the middle of its monitor.
void show_quick_panel(const QuickPanel& panel, PanelAnchor anchor);

// A click on the tray icon: hides a visible panel, shows a hidden one at the anchor, and does
// nothing for the click that just took the focus from the panel (k_reopen_guard).
void toggle_quick_panel(const QuickPanel& panel, PanelAnchor anchor);

// Window events of every window: a close request hides the window; a focus loss hides the panel
// unless `keep_on_focus_loss` (the panel is pinned, or a native dialog is open) and remembers when.
void handle_window_event(const QuickPanel& panel, platform::WebWindow& window, platform::WindowEvent event,
                         bool keep_on_focus_loss);

}  // namespace tallyvane::desktop
