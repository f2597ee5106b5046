/*
 * Asks the platform's autostart facility for the login state, or changes it and asks again, and
 * turns a null facility or a failed call into a sentence for the user.
 */
#include "desktop/login_setting.hpp"

namespace tallyvane::desktop {

std::expected<bool, std::string> read_startup_setting(platform::Autostart* autostart) {
  auto enabled = autostart ? autostart->is_enabled() : std::unexpected(std::string());
  if (!enabled) return std::unexpected(std::string("The system login setting could not be read."));
  return *enabled;
}

std::expected<bool, std::string> apply_startup_setting(platform::Autostart* autostart, bool enabled) {
  // The null test comes first, so neither call is made without a facility.
  if (autostart == nullptr || !(enabled ? autostart->enable() : autostart->disable())) {
    return std::unexpected(std::string("The system login setting could not be changed. Check your system permissions."));
  }
  auto now = autostart->is_enabled();
  if (!now) return std::unexpected(std::string("The changed login setting could not be verified."));
  return *now;
}

}  // namespace tallyvane::desktop
