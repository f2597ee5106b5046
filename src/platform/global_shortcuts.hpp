#pragma once
// System-wide keyboard shortcuts: key combinations that reach the program whichever window has
// the focus. src/platform/linux/ grabs them on the X display with keybinder. Main thread only.
#include <expected>
#include <functional>
#include <string>

namespace tallyvane::platform {

// Control together with Shift or Alt (or both) and a letter.
struct KeyCombination {
  bool shift = false;
  bool alt = false;
  char letter = 'A';  // 'A'..'Z'
  bool operator==(const KeyCombination&) const = default;
};

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  // Whether this session lets a program take global keys at all (an X display does, a bare
  // Wayland session does not).
  virtual bool available() = 0;
  // The one handler every registered combination calls when it is pressed.
  virtual void set_handler(std::function<void()> on_press) = 0;
  // Fails when another program holds the combination or the session gives no global keys.
  virtual std::expected<void, std::string> register_shortcut(const KeyCombination& keys) = 0;
  virtual std::expected<void, std::string> unregister_shortcut(const KeyCombination& keys) = 0;
};

}  // namespace tallyvane::platform
