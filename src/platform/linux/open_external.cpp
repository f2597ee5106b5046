#include "platform/linux/open_external.hpp"

#include <gio/gio.h>

#include <string>

#include "platform/linux/gobject_ptr.hpp"

namespace tallyvane::platform::gtk {

bool open_external(std::string_view target) {
  const std::string uri(target);
  if (uri.find('\0') != std::string::npos) return false;
  GError* raw_error = nullptr;
  const bool opened = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw_error);
  GErrorPtr error(raw_error);
  return opened;
}

}  // namespace tallyvane::platform::gtk
