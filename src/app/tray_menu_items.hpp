#pragma once
// The tray menu items that follow the page's language: `show`, `update` and `quit`. The
// `update` item exists, and is relabelled, also when the menu does not show it.
#include <array>
#include <functional>
#include <string_view>

namespace tallyvane::app {

inline constexpr std::string_view k_menu_version = "version";
inline constexpr std::string_view k_menu_show = "show";
inline constexpr std::string_view k_menu_update = "update";
inline constexpr std::string_view k_menu_quit = "quit";

struct TrayMenuItems {
  // Main thread: relabels the item of that id; false when it could not.
  std::function<bool(std::string_view id, std::string_view text)> set_text;
};

}  // namespace tallyvane::app
