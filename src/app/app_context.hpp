#pragma once
// The application's configuration as start-up reads it. The product's identity, icon and page are
// compiled in elsewhere (product_info.hpp, app_icon.hpp, web_assets.hpp); this is what is left:
// the plug-in section.
#include <nlohmann/json.hpp>

namespace tallyvane::app {

struct AppContext {
  // Plug-in name to its settings. This build carries no "updater" entry: the updater stays off
  // until the program is packaged with a signing key and a download address.
  nlohmann::json plugins = nlohmann::json::object();
};

AppContext build_context();

}  // namespace tallyvane::app
