#include "desktop/tray_host.hpp"

#include <array>

#include "platform/current_desktop.hpp"

namespace tallyvane::desktop {
namespace {

constexpr ReadingCarriers k_label_only{true, false};
constexpr ReadingCarriers k_slot_only{false, true};
constexpr ReadingCarriers k_both{true, true};

struct Host {
  std::string_view name;
  ReadingCarriers carriers;
};

// Process names as the system reports them (at most 15 bytes). KDE's watcher runs in kded; XFCE's
// in the status tray plugin's process, which the panel names "panel-<plugin number>-systray".
constexpr std::array k_host_programs{
    Host{"gnome-shell", k_label_only}, Host{"plasmashell", k_slot_only}, Host{"kded5", k_slot_only},
    Host{"kded6", k_slot_only},        Host{"xfce4-panel", k_slot_only}, Host{"lxqt-panel", k_slot_only},
};

bool is_xfce_tray_plugin(std::string_view program) {
  return program.starts_with("panel-") && program.ends_with("-systray");
}

constexpr std::array k_desktops{
    Host{"GNOME", k_label_only}, Host{"Unity", k_label_only}, Host{"KDE", k_slot_only},
    Host{"XFCE", k_slot_only},   Host{"LXQt", k_slot_only},
};

}  // namespace

ReadingCarriers reading_carriers_for(std::optional<std::string_view> current_desktop,
                                     std::optional<std::string_view> host_program) {
  if (host_program) {
    if (is_xfce_tray_plugin(*host_program)) return k_slot_only;
    for (const auto& host : k_host_programs) {
      if (*host_program == host.name) return host.carriers;
    }
  }
  for (const auto& desktop : k_desktops) {
    if (platform::current_desktop_is(current_desktop, desktop.name)) return desktop.carriers;
  }
  return k_both;
}

}  // namespace tallyvane::desktop
