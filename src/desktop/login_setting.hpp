#pragma once
// The start-at-login setting as the settings page reads and changes it: always the state read
// back from the system, never a remembered one.
#include <expected>
#include <string>

#include "platform/autostart.hpp"

namespace tallyvane::desktop {

// Whether the program starts at login. `autostart` may be null (no facility).
std::expected<bool, std::string> read_startup_setting(platform::Autostart* autostart);

// Turns start at login on or off and answers the state read back afterwards, which may differ
// from `enabled` when the system did not take the change.
std::expected<bool, std::string> apply_startup_setting(platform::Autostart* autostart, bool enabled);

}  // namespace tallyvane::desktop
