#pragma once
// The screen through GDK. GDK 3 counts in logical pixels and, on X11, gives every monitor the same
// integer scale; this converts to the physical pixels of the interface. Internal to the Linux shell.
#include <gtk/gtk.h>

#include "platform/screen.hpp"

namespace tallyvane::platform::gtk {

class GtkScreen final : public Screen {
 public:
  std::optional<ScreenPoint> cursor_position() override;
  std::optional<MonitorLayout> monitor_at(ScreenPoint point) override;
};

// Physical pixels per logical pixel of the default display (1 without a display).
int display_scale();

// Raises the window and gives it the focus. On X11 with the server's current time: a tray click
// arrives over D-Bus with no input event whose time could vouch for it, and window managers turn
// away focus requests without one.
void present_window(GtkWindow* window);

}  // namespace tallyvane::platform::gtk
