#include "platform/linux/open_external.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/linux/gobject_ptr.hpp"

namespace tallyvane::platform::gtk {
namespace {

// A settings tool the user opened is a program of its own: in a session of its own it outlives
// Tallyvane and is not ended with the process group that Tallyvane (or its launcher) belongs to.
void start_own_session(gpointer) { ::setsid(); }

}  // namespace

bool open_external(std::string_view target) {
  const std::string uri(target);
  if (uri.find('\0') != std::string::npos) return false;
  GError* raw_error = nullptr;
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
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib reaps the child itself; descriptors above 2 are closed.
  const bool started =
      g_spawn_async(nullptr, argv.data(), nullptr,
                    static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL |
                                             G_SPAWN_STDIN_FROM_DEV_NULL),
                    start_own_session, nullptr, nullptr, &raw_error);
  GErrorPtr error(raw_error);
  return started;
}

}  // namespace tallyvane::platform::gtk
