#pragma once
// Start at login, as the rest of the program sees it: whether the desktop starts Tallyvane when
// the user logs in, and turning that on or off. Errors are short reasons for standard error; callers
// put their own sentence in front.
#include <expected>
#include <string>

namespace tallyvane::platform {

class Autostart {
 public:
  virtual ~Autostart() = default;

  virtual std::expected<bool, std::string> is_enabled() = 0;
  virtual std::expected<void, std::string> enable() = 0;
  // Removes the entry; nothing to remove is no failure.
  virtual std::expected<void, std::string> disable() = 0;
};

}  // namespace tallyvane::platform
