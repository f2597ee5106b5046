#pragma once
// Start at login is turned on once, at the first launch: after it is confirmed on, a marker file
// records that the default was applied, and from then on only the user changes the setting
// (also when they turn it off). Without the marker every start tries again.
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/autostart.hpp"

namespace tallyvane::app {

inline constexpr std::string_view k_startup_marker_name = "startup-default-v1";
inline constexpr std::string_view k_startup_marker_text = "initialized\n";
inline constexpr std::string_view k_start_at_login_failure_prefix = "Could not initialize Start at login: ";

// `login_folder`: the application's folder under the user's configuration folder, none when
// that is unknown. Returns the first failure's sentence, or none when start at login is on and
// the marker written, or the marker was there already. Never asks the autostart layer anything
// while the marker exists.
std::optional<std::string_view> apply_start_at_login_default(const std::optional<std::filesystem::path>& login_folder,
                                                              platform::Autostart& autostart);

}  // namespace tallyvane::app
