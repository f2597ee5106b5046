#pragma once
// The one global shortcut that opens the panel, once the page has registered one. Registered
// empty at start-up; registering and replacing the shortcut come with the shortcut command.
#include <optional>
#include <string>

#include "util/synchronized.hpp"

namespace tallyvane::desktop {

struct PanelShortcut {
  util::Synchronized<std::optional<std::string>> registered;  // the accelerator text, none at start
};

}  // namespace tallyvane::desktop
