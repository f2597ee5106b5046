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
  struct Row {
    std::string_view desktop;  // as $XDG_CURRENT_DESKTOP names it
    std::vector<std::string> command;
  };
  static const Row k_rows[] = {
      {"GNOME", {"gnome-control-center", "notifications"}},
      {"Unity", {"gnome-control-center", "notifications"}},
      {"KDE", {"systemsettings", "kcm_notifications"}},
      {"XFCE", {"xfce4-notifyd-config"}},
      {"X-Cinnamon", {"cinnamon-settings", "notifications"}},
      {"MATE", {"mate-notification-properties"}},
  };
  for (const Row& row : k_rows) {
    if (current_desktop_is(current_desktop, row.desktop)) return row.command;
  }
  return std::nullopt;
}

}  // namespace tallyvane::platform
