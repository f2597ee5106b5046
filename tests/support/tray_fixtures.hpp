#pragma once
// What the tray and notification tests share: the main tray icon in a fake tray, and a
// catalogue lookup with one ready provider ("openrouter", OpenRouter) and one still under
// review ("duckai", Duck.ai); every other id is unknown.
#include "additional/catalog.hpp"
#include "support/fake_shell.hpp"

namespace tallyvane::testing {

inline FakeTrayIcon& add_main_tray_icon(FakeTray& tray) {
  platform::TrayIconSettings settings;
  settings.id = "tallyvane";
  settings.tooltip = "Tallyvane";
  tray.create_icon(settings);
  return *tray.icons.back();
}

inline additional::ProviderLookup find_test_provider(std::string_view id) {
  auto spec = [](std::string provider_id, std::string name, std::string state) {
    additional::ProviderSpec entry;
    entry.id = std::move(provider_id);
    entry.name = std::move(name);
    entry.state = std::move(state);
    return entry;
  };
  static const additional::ProviderSpec ready = spec("openrouter", "OpenRouter", "ready");
  static const additional::ProviderSpec research = spec("duckai", "Duck.ai", "research");
  if (id == ready.id) return std::cref(ready);
  if (id == research.id) return std::cref(research);
  return std::unexpected(std::string(additional::k_unknown_provider_message));
}

}  // namespace tallyvane::testing
