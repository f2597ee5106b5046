#pragma once
// Which desktop the session runs, as $XDG_CURRENT_DESKTOP says: a colon-separated list of names
// ("ubuntu:GNOME", "KDE").
#include <optional>
#include <string_view>

namespace tallyvane::platform {

// Whether `name` is one of the entries, exactly.
bool current_desktop_is(std::optional<std::string_view> current_desktop, std::string_view name);

}  // namespace tallyvane::platform
