/*
 * Turns a click, or the lack of one, into a window rectangle beside the taskbar. place_quick_panel
 * picks a probe point, asks the screen for the monitor there, scales logical sizes to physical
 * pixels and measures the window's frame. fit_panel then cuts the content to the room left inside
 * that frame and passes the outer size to panel_origin, which chooses an edge and computes the
 * corner. Nothing is kept between calls.
 */
#include "desktop/panel_placement.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace tallyvane::desktop {
namespace {

using platform::ScreenPoint;

// The order settles ties: an edge found earlier stays chosen unless a later one is strictly
// better, and the search without a nearby click takes the first edge that has a gap.
constexpr std::array k_edges{PanelEdge::bottom, PanelEdge::top, PanelEdge::left, PanelEdge::right};

// Sums of screen coordinates are taken in 64 bits and saturated back, so that no layout, however
// odd, overflows.
int saturate(std::int64_t value) {
  return static_cast<int>(std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(),
                                                   std::numeric_limits<int>::max()));
}

// How far the work area stands back from the monitor's edge: where a taskbar sits.
std::int64_t gap(const PanelArea& area, PanelEdge edge) {
  // With a monitor bottom of 1080 and a work area bottom of 1040 the gap is 40. It can be negative
  // if the work area reaches past the monitor, so callers clamp it or test for more than 0.
  switch (edge) {
    case PanelEdge::bottom: return std::int64_t{area.monitor.bottom} - area.work.bottom;
    case PanelEdge::top: return std::int64_t{area.work.top} - area.monitor.top;
    case PanelEdge::left: return std::int64_t{area.work.left} - area.monitor.left;
    case PanelEdge::right: return std::int64_t{area.monitor.right} - area.work.right;
  }
  return 0;
}

double distance(const PanelArea& area, PanelEdge edge, const AnchorPoint& point) {
  // Negative for a point beyond the edge, which therefore still counts as near it.
  switch (edge) {
    case PanelEdge::bottom: return area.monitor.bottom - point.y;
    case PanelEdge::top: return point.y - area.monitor.top;
    case PanelEdge::left: return point.x - area.monitor.left;
    case PanelEdge::right: return area.monitor.right - point.x;
  }
  return 0;
}

std::optional<PanelEdge> nearest_qualifying_edge(const PanelArea& area, int width, const AnchorPoint& point) {
  // A quarter of the panel's width on top of the gap: for width 360 and a 40-pixel taskbar, a
  // click up to 130 pixels from that edge qualifies.
  const double tolerance = static_cast<double>(std::max(width / 4, 0));
  std::optional<PanelEdge> choice;
  double choice_distance = 0;
  for (PanelEdge edge : k_edges) {
    double d = distance(area, edge, point);
    // Written as a negated <= so that a NaN distance is skipped too; with a plain > it would pass.
    if (!(d <= static_cast<double>(std::max<std::int64_t>(gap(area, edge), 0)) + tolerance)) continue;
    // At equal distance an edge with a taskbar beats one without: a click 20 pixels from both
    // bottom and right goes to the right if only that side has a gap.
    bool replaces = !choice || d < choice_distance ||
                    (d == choice_distance && gap(area, edge) > 0 && gap(area, *choice) <= 0);
    if (replaces) {
      choice = edge;
      choice_distance = d;
    }
  }
  return choice;
}

}  // namespace

int nearest(double value) {
  if (std::isnan(value)) return 0;
  double rounded = std::round(value);
  // The limits are compared as doubles before the cast, because converting a double outside the
  // int range is undefined.
  if (rounded >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  if (rounded <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  return static_cast<int>(rounded);
}

ScreenPoint panel_origin(const PanelArea& area, int width, int height, const PanelAnchor& anchor) {
  const auto& work = area.work;
  // The right-most and bottom-most corners that keep the panel inside the work area, or its left
  // or top edge when the panel does not fit.
  const int x_right = saturate(std::max<std::int64_t>(std::int64_t{work.right} - width, work.left));
  const int y_bottom = saturate(std::max<std::int64_t>(std::int64_t{work.bottom} - height, work.top));
  int x_centre = x_right;
  int y_centre = y_bottom;
  // Without an anchor both centres stay at the far corner. With one, a work area of 0 to 1920 and
  // a width of 360 give x_right 1560, so a click at x 1900 wants 1720 and is clamped to 1560. The
  // maximum taken above also keeps the clamp's upper bound from falling below its lower one.
  if (anchor) {
    x_centre = std::clamp(nearest(anchor->x - width * 0.5), work.left, x_right);
    y_centre = std::clamp(nearest(anchor->y - height * 0.5), work.top, y_bottom);
  }
  auto position = [&](PanelEdge edge) -> ScreenPoint {
    switch (edge) {
      case PanelEdge::bottom: return {x_centre, y_bottom};
      case PanelEdge::top: return {x_centre, work.top};
      case PanelEdge::left: return {work.left, y_centre};
      case PanelEdge::right: return {x_right, y_centre};
    }
    return {x_centre, y_bottom};
  };

  // A click far from every edge falls through to the first edge with a gap, but the panel is still
  // centred on it along that edge.
  if (anchor) {
    if (auto edge = nearest_qualifying_edge(area, width, *anchor)) return position(*edge);
  }
  for (PanelEdge edge : k_edges) {
    if (gap(area, edge) > 0) return position(edge);
  }
  return {x_centre, y_bottom};
}

PanelFrame fit_panel(const PanelArea& area, int width, int height, int frame_width, int frame_height,
                     const PanelAnchor& anchor) {
  frame_width = std::max(frame_width, 0);
  frame_height = std::max(frame_height, 0);
  auto fit = [](int wanted, int room, int frame) {
    // The lower limit is applied last, so a frame larger than the room still leaves 1 pixel. With
    // room 1040 and frame 40, a wanted 1200 becomes 1000.
    return saturate(std::max<std::int64_t>(std::min<std::int64_t>(wanted, std::int64_t{room} - frame), 1));
  };
  PanelFrame result;
  result.content_width = fit(width, area.work.width(), frame_width);
  result.content_height = fit(height, area.work.height(), frame_height);
  result.top_left = panel_origin(area, saturate(std::int64_t{result.content_width} + frame_width),
                                 saturate(std::int64_t{result.content_height} + frame_height), anchor);
  return result;
}

bool place_quick_panel(platform::WebWindow& window, platform::Screen& screen, PanelAnchor anchor, double height,
                       bool refresh_from_window) {
  std::optional<platform::WindowFrame> frame = window.frame();
  std::optional<AnchorPoint> centre;
  if (refresh_from_window && frame) {
    centre = AnchorPoint{frame->outer.left + frame->outer.width() * 0.5, frame->outer.top + frame->outer.height() * 0.5};
  }

  std::optional<ScreenPoint> probe;
  if (centre) {
    probe = ScreenPoint{nearest(centre->x), nearest(centre->y)};
  } else if (anchor) {
    probe = ScreenPoint{nearest(anchor->x), nearest(anchor->y)};
  } else {
    probe = screen.cursor_position();
  }
  if (!probe) return false;
  std::optional<platform::MonitorLayout> monitor = screen.monitor_at(*probe);
  if (!monitor) return false;
  // Only a missing anchor is replaced. A given one still decides the position, even when the
  // monitor was looked up at the window's centre.
  if (!anchor && centre) anchor = centre;

  // A scale of zero or less counts as 1; at 1.5 the 360 logical pixels become 540 physical ones.
  const double scale = monitor->scale > 0 ? monitor->scale : 1.0;
  int frame_width = 0;
  int frame_height = 0;
  // A window that reports no frame is placed as if it had no border.
  if (frame) {
    frame_width = frame->outer.width() - frame->content_width;
    frame_height = frame->outer.height() - frame->content_height;
  }
  PanelFrame placed = fit_panel({monitor->monitor, monitor->work_area}, nearest(k_panel_width * scale),
                                nearest(height * scale), frame_width, frame_height, anchor);
  // The frame is set before showing, so that a hidden panel does not first appear at its old
  // place.
  window.set_frame(placed.top_left, placed.content_width, placed.content_height);
  window.show();
  return true;
}

}  // namespace tallyvane::desktop
