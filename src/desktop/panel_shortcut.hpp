#pragma once
// The one global shortcut that opens the panel. The page sends its setting after start; a change
// registers the new combination before it releases the old one, and undoes the registration when
// the release fails, so that the system never keeps a combination the program has forgotten.
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/quick_panel.hpp"
#include "platform/global_shortcuts.hpp"

namespace tallyvane::desktop {

struct PanelShortcut {
  // Held for a whole change, across its waits on the main thread, so that changes never
  // overlap; the main thread never takes it.
  std::mutex change;
  std::optional<std::string> registered;  // the text as the page gave it; none at start
};

// "CommandOrControl+Shift+<A-Z>" or "CommandOrControl+Alt+<A-Z>", exactly; none otherwise.
std::optional<platform::KeyCombination> parse_panel_shortcut(std::string_view text);

// How a change reaches the global-shortcut facility, whose calls must run on the main thread.
struct ShortcutFacility {
  platform::GlobalShortcuts* shortcuts = nullptr;  // none: this session gives no global keys
  // Runs the task on the main thread and waits; false when it could not be run.
  std::function<bool(std::move_only_function<void()>)> run_on_main_and_wait;
};

// Registers `shortcut` (none: no shortcut) in place of the registered one and answers the
// shortcut registered afterwards, or the sentence of the failure (the old one is then kept).
std::expected<std::optional<std::string>, std::string> set_panel_shortcut(PanelShortcut& state,
                                                                          const std::optional<std::string>& shortcut,
                                                                          const ShortcutFacility& facility);

// A press of the registered shortcut: the panel opens next to the taskbar.
void handle_panel_shortcut(const QuickPanel& panel);

}  // namespace tallyvane::desktop
