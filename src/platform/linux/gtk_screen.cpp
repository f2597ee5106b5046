/*
 * Reads the pointer and monitor positions from GDK and brings windows to the front. GDK's logical
 * coordinates are multiplied by display_scale on the way out, and monitor_at divides its argument
 * by the same scale before asking GDK.
 */
#include "platform/linux/gtk_screen.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

namespace tallyvane::platform::gtk {
namespace {

// The last two values are the right and bottom edges, not a size: at scale 2, x 100 with width 50
// gives 200 to 300.
ScreenRect physical(const GdkRectangle& logical, int scale) {
  return {logical.x * scale, logical.y * scale, (logical.x + logical.width) * scale,
          (logical.y + logical.height) * scale};
}

int to_logical(int physical_value, int scale) {
  // Rounds down for monitors left of or above the origin too: -1 at scale 2 becomes -1, where
  // integer division would give 0.
  return static_cast<int>(std::floor(static_cast<double>(physical_value) / scale));
}

}  // namespace

int display_scale() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || gdk_display_get_n_monitors(display) == 0) return 1;
  // The first monitor speaks for the display, and a scale below 1 is raised to 1 so that
  // to_logical cannot divide by zero.
  return std::max(gdk_monitor_get_scale_factor(gdk_display_get_monitor(display, 0)), 1);
}

void present_window(GtkWindow* window) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  // A window that is not realized yet has no surface to ask for the time.
  if (surface != nullptr && GDK_IS_X11_WINDOW(surface)) {
    gtk_window_present_with_time(window, gdk_x11_get_server_time(surface));
  } else {
    gtk_window_present(window);
  }
}

std::optional<ScreenPoint> GtkScreen::cursor_position() {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return std::nullopt;
  int x = 0;
  int y = 0;
  GdkScreen* on_screen = nullptr;
  gdk_device_get_position(pointer, &on_screen, &x, &y);
  if (on_screen == nullptr) return std::nullopt;
  int scale = display_scale();
  return ScreenPoint{x * scale, y * scale};
}

std::optional<MonitorLayout> GtkScreen::monitor_at(ScreenPoint point) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || gdk_display_get_n_monitors(display) == 0) return std::nullopt;
  int scale = display_scale();
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, to_logical(point.x, scale), to_logical(point.y, scale));
  if (monitor == nullptr) return std::nullopt;
  GdkRectangle geometry;
  GdkRectangle work_area;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work_area);
  return MonitorLayout{physical(geometry, scale), physical(work_area, scale), static_cast<double>(scale)};
}

}  // namespace tallyvane::platform::gtk
