#pragma once
// The screen as panel placement sees it: monitors with their work areas and scale factors, and
// the pointer. Everything is in physical screen pixels, the unit tray hosts report clicks in.
// src/platform/linux/ implements it with GDK. Main thread.
#include <optional>

namespace tallyvane::platform {

struct ScreenPoint {
  int x = 0;
  int y = 0;
  bool operator==(const ScreenPoint&) const = default;
};

// Edges as coordinates: right and bottom lie one past the last pixel.
struct ScreenRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool operator==(const ScreenRect&) const = default;
};

struct MonitorLayout {
  ScreenRect monitor;
  // The monitor less what panels and docks reserve: a taskbar sits on the side where the work
  // area stands back from the monitor's edge.
  ScreenRect work_area;
  double scale = 1.0;  // physical pixels per logical pixel
};

class Screen {
 public:
  virtual ~Screen() = default;
  // None when the pointer cannot be read (no pointer, or it is on another screen).
  virtual std::optional<ScreenPoint> cursor_position() = 0;
  // The monitor that holds the point, or the nearest one; none when there is no monitor.
  virtual std::optional<MonitorLayout> monitor_at(ScreenPoint point) = 0;
};

}  // namespace tallyvane::platform
