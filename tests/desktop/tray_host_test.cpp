#include "desktop/tray_host.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tallyvane::desktop {
namespace {

TEST(TrayHost, TheReadingGoesWhereTheHostDrawsIt) {
  constexpr ReadingCarriers label{true, false};
  constexpr ReadingCarriers slot{false, true};
  constexpr ReadingCarriers both{true, true};
  struct Case {
    std::optional<std::string_view> desktop;
    std::optional<std::string_view> host;
    ReadingCarriers carriers;
  } cases[] = {
      {"GNOME", std::nullopt, label},
      {"ubuntu:GNOME", "gnome-shell", label},
      {"Unity", std::nullopt, label},
      {"KDE", "kded5", slot},
      {"XFCE", "xfce4-panel", slot},
      {"XFCE", "panel-2-systray", slot},  // XFCE's status tray plugin runs in a process of its own
      {"LXQt", "lxqt-panel", slot},
      // The program that runs the host tells more than the session's name.
      {"GNOME", "xfce4-panel", slot},
      {"XFCE", "gnome-shell", label},
      {std::nullopt, "plasmashell", slot},
      // Neither tells: both, so that the reading shows on either kind of host.
      {"GNOME-Flashback:GNOMEx", std::nullopt, both},
      {"Budgie:GNOMEish", "budgie-panel", both},
      {std::nullopt, "panel-2-clock", both},
      {"", std::nullopt, both},
      {std::nullopt, std::nullopt, both},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.desktop.value_or("(unset)")) + " / " + std::string(c.host.value_or("(unknown)")));
    EXPECT_EQ(reading_carriers_for(c.desktop, c.host), c.carriers);
  }
}

}  // namespace
}  // namespace tallyvane::desktop
