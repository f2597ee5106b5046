#pragma once
// Where the panel opens: on the monitor the user clicked, flush against that monitor's taskbar,
// centred on the click along the taskbar and never over it. The arithmetic is pure; the window
// and screen calls go through the platform interfaces.
#include <cstdint>
#include <optional>

#include "platform/screen.hpp"
#include "platform/shell.hpp"

namespace tallyvane::desktop {

// Where the user clicked, physical screen pixels.
struct AnchorPoint {
  double x = 0;
  double y = 0;
  bool operator==(const AnchorPoint&) const = default;
};
// None: open in the corner of the work area next to the taskbar (panel shortcut, tray menu,
// second start).
using PanelAnchor = std::optional<AnchorPoint>;

inline constexpr int k_panel_width = 360;  // logical pixels, fixed

// Physical pixels: the monitor and its work area.
struct PanelArea {
  platform::ScreenRect monitor;
  platform::ScreenRect work;
};

// The order of every search below.
enum class PanelEdge { bottom, top, left, right };

// v rounded to the nearest integer, halves away from zero, saturated to the int range; NaN is 0.
int nearest(double value);

// The top-left corner of a width x height panel (physical pixels) in the area.
platform::ScreenPoint panel_origin(const PanelArea& area, int width, int height, const PanelAnchor& anchor);

// The panel's content size and the top-left corner of its outer frame. `frame_width` and
// `frame_height` are what the window manager adds around the content.
struct PanelFrame {
  platform::ScreenPoint top_left;
  int content_width = 0;
  int content_height = 0;
  bool operator==(const PanelFrame&) const = default;
};

// A panel of width x height content pixels, cut to what the work area holds (never below 1 x 1)
// and placed with its whole frame by panel_origin.
PanelFrame fit_panel(const PanelArea& area, int width, int height, int frame_width, int frame_height,
                     const PanelAnchor& anchor);

// Sizes the panel for `height` logical pixels, places it next to the taskbar of the monitor
// found for the anchor (or the pointer) and shows it. With `refresh_from_window` (a resize of
// the visible panel) the monitor is the one under the window's centre, which also stands in for
// a missing anchor, so the panel stays where it is and grows or shrinks against its taskbar.
// False when no monitor could be found; the window was then neither moved nor shown.
bool place_quick_panel(platform::WebWindow& window, platform::Screen& screen, PanelAnchor anchor, double height,
                       bool refresh_from_window);

}  // namespace tallyvane::desktop
