/*
 * Keeps addresses in a two-level map of owner and role, filled from JSON by parse_host_settings()
 * through set() and read through address(). builtin() runs the embedded table through the same
 * parser.
 */
#include "config/hosts.hpp"

#include <cstdio>

#include "embedded/hosts_json.hpp"
#include "util/json_read.hpp"

namespace tallyvane::config {

// The view points into the map: it holds until that address is set again or the settings object is
// gone.
std::string_view HostSettings::address(std::string_view owner, std::string_view role) const {
  auto found_owner = m_addresses.find(owner);
  if (found_owner == m_addresses.end()) return {};
  auto found_role = found_owner->second.find(role);
  if (found_role == found_owner->second.end()) return {};
  return found_role->second;
}

// Creates the owner when it is new and overwrites an address already there. Returning the object
// lets calls be chained.
HostSettings& HostSettings::set(std::string_view owner, std::string_view role, std::string_view address) {
  auto& roles = m_addresses.try_emplace(std::string(owner)).first->second;
  roles.insert_or_assign(std::string(role), std::string(address));
  return *this;
}

const HostSettings& HostSettings::builtin() {
  // A function-local static is initialised once, even when several threads arrive together.
  static const HostSettings settings = [] {
    auto parsed = parse_host_settings(embedded::hosts_json());
    if (parsed) return std::move(*parsed);
    std::fprintf(stderr, "Could not read the built-in host settings: %s\n", parsed.error().c_str());
    return HostSettings{};
  }();
  return settings;
}

std::expected<HostSettings, std::string> parse_host_settings(std::string_view json_text) {
  // Repeated names must be refused here, because set() below would silently let the last one win.
  auto document = util::parse_json(json_text, util::RepeatedMembers::reject, 8);
  if (!document) return std::unexpected(document.error().reason);
  if (!document->is_object()) return std::unexpected(std::string("the table is not an object"));
  HostSettings settings;
  for (const auto& [owner, roles] : document->items()) {
    if (!roles.is_object()) return std::unexpected("\"" + owner + "\" is not an object");
    for (const auto& [role, address] : roles.items()) {
      if (!address.is_string()) return std::unexpected("\"" + owner + "." + role + "\" is not a string");
      settings.set(owner, role, address.get_ref<const std::string&>());
    }
  }
  return settings;
}

}  // namespace tallyvane::config
