#pragma once
// The updater's own configuration record, read from the "updater" entry of the application's
// plug-in section. The updater ships without one (it stays off) until packaging is chosen.
#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tallyvane::config {

struct UpdaterSettings {
  std::string pubkey;                  // the Base64 text of the minisign public-key file
  std::vector<std::string> endpoints;  // addresses of the update manifest, tried in order
};

// Reads the record: an object with the string "pubkey" and the array "endpoints" of absolute
// addresses (a scheme, "://" and a host; no blank or control character). Other members are
// ignored. The error names what did not read.
std::expected<UpdaterSettings, std::string> read_updater_settings(const nlohmann::json& value);

}  // namespace tallyvane::config
