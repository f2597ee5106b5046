#pragma once
// What the application takes from its surroundings besides the shell: the environment, the
// clocks and the desktop facilities outside the shell. main() gives the real ones; tests their own.
#include <functional>
#include <memory>

#include "additional/catalog.hpp"
#include "app/provider_pages.hpp"
#include "config/hosts.hpp"
#include "platform/autostart.hpp"
#include "platform/data_protection.hpp"
#include "platform/global_shortcuts.hpp"
#include "platform/known_folders.hpp"
#include "platform/notifier.hpp"
#include "platform/text_raster.hpp"
#include "util/clock.hpp"

namespace tallyvane::app {

struct AppServices {
  platform::Environment environment = platform::process_environment();
  util::Clock clock;
  ExternalOpener open_external;                         // the user's browser
  std::shared_ptr<platform::Autostart> autostart;       // start at login
  std::shared_ptr<platform::DataProtection> protection;  // seals saved credentials
  std::shared_ptr<platform::TextRasterizer> badge_text;   // paints the tray badge
  std::shared_ptr<platform::Notifier> notifier;           // desktop notifications
  std::shared_ptr<platform::GlobalShortcuts> shortcuts;   // the panel shortcut; main thread
  const config::HostSettings* hosts = &config::HostSettings::builtin();
  const additional::Catalog* catalog = &additional::builtin_catalog();
};

}  // namespace tallyvane::app
