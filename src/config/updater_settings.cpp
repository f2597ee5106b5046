/*
 * Reads the updater's record from JSON, stopping at the first member that does not fit. Endpoints
 * are checked for shape only: other schemes than https and an empty list pass, and
 * updater_enabled() is what refuses those.
 */
#include "config/updater_settings.hpp"

#include <string_view>

namespace tallyvane::config {
namespace {

bool is_scheme_char(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return !first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
}

// A scheme, "://", and a non-empty host before the first "/", "?" or "#"; nothing in the whole
// text at or below the blank, nor DEL.
bool is_absolute_address(std::string_view address) {
  // The bytes are read as unsigned because with a signed char those of non-ASCII text would be
  // negative and count as control characters.
  for (unsigned char c : address) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  const auto separator = address.find("://");
  if (separator == std::string_view::npos || separator == 0) return false;
  for (std::size_t i = 0; i < separator; ++i) {
    if (!is_scheme_char(address[i], i == 0)) return false;
  }
  std::string_view rest = address.substr(separator + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // User information goes first, then the port: "user@:443" becomes ":443" and then an empty host,
  // which is refused.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // A bracketed IPv6 host is kept whole, since its last colon may belong to the address, as in
  // "[::1]".
  std::string_view host = authority.starts_with('[') ? authority : authority.substr(0, authority.rfind(':'));
  return !host.empty();
}

}  // namespace

std::expected<UpdaterSettings, std::string> read_updater_settings(const nlohmann::json& value) {
  if (!value.is_object()) return std::unexpected(std::string("the updater settings are not an object"));
  UpdaterSettings settings;
  const auto pubkey = value.find("pubkey");
  if (pubkey == value.end() || !pubkey->is_string()) return std::unexpected(std::string("\"pubkey\" is not a string"));
  settings.pubkey = pubkey->get<std::string>();
  const auto endpoints = value.find("endpoints");
  if (endpoints == value.end() || !endpoints->is_array()) {
    return std::unexpected(std::string("\"endpoints\" is not an array"));
  }
  for (const auto& endpoint : *endpoints) {
    if (!endpoint.is_string() || !is_absolute_address(endpoint.get_ref<const std::string&>())) {
      return std::unexpected(std::string("an endpoint is not an absolute address"));
    }
    settings.endpoints.push_back(endpoint.get<std::string>());
  }
  return settings;
}

}  // namespace tallyvane::config
