#include "platform/notifier.hpp"

#include "platform/current_desktop.hpp"

namespace tallyvane::platform {

std::string escape_body_markup(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&apos;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

std::optional<std::vector<std::string>> notification_settings_command(std::optional<std::string_view> current_desktop) {
  if (current_desktop_is(current_desktop, "GNOME") || current_desktop_is(current_desktop, "Unity")) {
    return std::vector<std::string>{"gnome-control-center", "notifications"};
  }
  if (current_desktop_is(current_desktop, "KDE")) return std::vector<std::string>{"systemsettings", "kcm_notifications"};
  return std::nullopt;
}

}  // namespace tallyvane::platform
