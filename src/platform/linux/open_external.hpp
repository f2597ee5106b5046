#pragma once
// Opening an address in the program the desktop chose for it (the user's browser for https).
#include <span>
#include <string>
#include <string_view>

namespace tallyvane::platform::gtk {

// True when a program took the address; false when none handles it or it could not be started.
// Waits for nothing else and never retries.
bool open_external(std::string_view target);

// Starts a program found on PATH with these arguments (the first names it), detached: its output
// goes nowhere, it inherits no descriptor and is reaped when it ends. False when it is not
// installed or could not be started.
bool launch_program(std::span<const std::string> arguments);

}  // namespace tallyvane::platform::gtk
