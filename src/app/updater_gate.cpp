/*
 * Turns the plug-in section into either updater settings that passed every test or nothing, the
 * first function deciding and the second handing out the record.
 */
#include "app/updater_gate.hpp"

#include "config/updater_settings.hpp"
#include "util/text.hpp"

namespace tallyvane::app {

bool updater_enabled(const nlohmann::json& plugins) {
  if (!plugins.is_object()) return false;
  const auto updater = plugins.find("updater");
  if (updater == plugins.end() || !updater->is_object()) return false;

  const auto pubkey = updater->find("pubkey");
  if (pubkey == updater->end() || !pubkey->is_string() ||
      util::trim_unicode_whitespace(pubkey->get_ref<const std::string&>()).empty()) {
    return false;
  }
  const auto endpoints = updater->find("endpoints");
  if (endpoints == updater->end() || !endpoints->is_array() || endpoints->empty()) return false;
  for (const auto& endpoint : *endpoints) {
    if (!endpoint.is_string() || !endpoint.get_ref<const std::string&>().starts_with("https://")) return false;
  }
  return config::read_updater_settings(*updater).has_value();
}

std::optional<config::UpdaterSettings> configured_updater(const nlohmann::json& plugins) {
  if (!updater_enabled(plugins)) return std::nullopt;
  // at() cannot throw here, since updater_enabled() has just found the entry.
  auto settings = config::read_updater_settings(plugins.at("updater"));
  if (!settings) return std::nullopt;
  return std::move(*settings);
}

}  // namespace tallyvane::app
