#include "platform/linux/open_external.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/linux/gobject_ptr.hpp"
#include "util/process.hpp"

namespace tallyvane::platform::gtk {
namespace {

// A settings tool the user opened is a program of its own: in a session of its own it outlives
// Tallyvane and is not ended with the process group that Tallyvane (or its launcher) belongs to.
void start_own_session(gpointer) { ::setsid(); }

// What Tallyvane launches for the user stays its direct child, which GLib reaps when it ends.
// Launched through GLib's short-lived intermediate process instead, it would be orphaned onto
// Tallyvane (a child subreaper) and, once ended, never reaped.
void reap_when_done(GPid pid) {
  util::leave_child_to_its_waiter(pid);
  g_child_watch_add(pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
}

}  // namespace

bool open_external(std::string_view target) {
  const std::string uri(target);
  if (uri.find('\0') != std::string::npos) return false;
  GCharPtr scheme(g_uri_parse_scheme(uri.c_str()));
  GObjectPtr<GAppInfo> handler = adopt(scheme ? g_app_info_get_default_for_uri_scheme(scheme.get()) : nullptr);
  GError* raw_error = nullptr;
  if (handler && G_IS_DESKTOP_APP_INFO(handler.get())) {
    GList uris{const_cast<gchar*>(uri.c_str()), nullptr, nullptr};
    const bool opened = g_desktop_app_info_launch_uris_as_manager(
        G_DESKTOP_APP_INFO(handler.get()), &uris, nullptr,
        static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr,
        [](GDesktopAppInfo*, GPid pid, gpointer) { reap_when_done(pid); }, nullptr, &raw_error);
    GErrorPtr error(raw_error);
    return opened;
  }
  // No desktop entry handles the scheme: GLib's own look-up (a file's handler, the portal).
  const bool opened = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw_error);
  GErrorPtr error(raw_error);
  return opened;
}

bool launch_program(std::span<const std::string> arguments) {
  if (arguments.empty()) return false;
  for (const auto& argument : arguments) {
    if (argument.find('\0') != std::string::npos) return false;
  }
  GCharPtr program(g_find_program_in_path(arguments.front().c_str()));
  if (!program) return false;
  std::vector<gchar*> argv;
  argv.push_back(program.get());
  for (std::size_t i = 1; i < arguments.size(); ++i) argv.push_back(const_cast<gchar*>(arguments[i].c_str()));
  argv.push_back(nullptr);
  GError* raw_error = nullptr;
  GPid pid = 0;
  // Descriptors above 2 are closed in the child.
  const bool started =
      g_spawn_async(nullptr, argv.data(), nullptr,
                    static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL |
                                             G_SPAWN_STDIN_FROM_DEV_NULL | G_SPAWN_DO_NOT_REAP_CHILD),
                    start_own_session, nullptr, &pid, &raw_error);
  GErrorPtr error(raw_error);
  if (started) reap_when_done(pid);
  return started;
}

}  // namespace tallyvane::platform::gtk
