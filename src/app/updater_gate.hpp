#pragma once
// Whether the updater is configured: decided once at start-up from the plug-in section of the
// application's configuration. A miss leaves it off without a message.
#include <optional>

#include <nlohmann/json.hpp>

#include "config/updater_settings.hpp"

namespace tallyvane::app {

// True only when, tested in this order: the section has an "updater" entry; it is an object; its
// "pubkey" is a string not empty after Unicode white space is trimmed from both ends; its
// "endpoints" is an array with at least one element; every element is a string whose first 8
// bytes are exactly "https://"; and the whole entry reads as the updater's settings record.
bool updater_enabled(const nlohmann::json& plugins);

// The updater's settings when updater_enabled holds; none otherwise.
std::optional<config::UpdaterSettings> configured_updater(const nlohmann::json& plugins);

}  // namespace tallyvane::app
