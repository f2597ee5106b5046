#pragma once
// Opening an address in the program the desktop chose for it (the user's browser for https).
#include <string_view>

namespace tallyvane::platform::gtk {

// True when a program took the address; false when none handles it or it could not be started.
// Waits for nothing else and never retries.
bool open_external(std::string_view target);

}  // namespace tallyvane::platform::gtk
