#pragma once
// Desktop notifications as the program sees them. src/platform/linux/ implements it over
// org.freedesktop.Notifications with libnotify. Any thread; each call may block on the session bus.
#include <chrono>
#include <expected>
#include <string>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

namespace tallyvane::platform {

enum class NotificationPermission { authorized, denied, unavailable };

// How long the notification server has to answer whether it is there: a server that is being
// started by the bus, or hangs, must not keep the page's settings waiting.
inline constexpr std::chrono::milliseconds k_notification_server_wait{2000};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Whether notifications can be shown; never fails: unavailable when it cannot tell, when the
  // notification server does not answer within k_notification_server_wait (the next call asks
  // again), and at once when `stop` is requested (the program quits).
  virtual NotificationPermission permission(std::stop_token stop) = 0;
  // One notification; the body may hold line feeds. The error is a reason for diagnostics.
  virtual std::expected<void, std::string> show(std::string_view title, std::string_view body) = 0;
  // Opens the desktop's notification settings; false when there is none to open.
  virtual bool open_settings() = 0;
};

// Servers that take markup in the body read "&", "<" and ">" (and the quotes) as markup; escaped,
// a provider's or a label's text shows as written.
std::string escape_body_markup(std::string_view text);

// The desktop's own notification settings page as a program and its arguments, from
// $XDG_CURRENT_DESKTOP (a colon-separated list): the settings tools of GNOME, KDE, XFCE, Cinnamon
// and MATE; none elsewhere.
std::optional<std::vector<std::string>> notification_settings_command(std::optional<std::string_view> current_desktop);

}  // namespace tallyvane::platform
