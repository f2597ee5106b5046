#pragma once
// Global shortcuts as passive key grabs on the X display (keybinder), also under XWayland. A
// session without an X display gives none.
#include <memory>

#include "platform/global_shortcuts.hpp"

namespace tallyvane::platform::gtk {

// Main thread; GTK must be initialised before the first call on it.
std::shared_ptr<GlobalShortcuts> make_keybinder_shortcuts();

}  // namespace tallyvane::platform::gtk
