#pragma once
// The addresses the program talks to or opens, as settings: one table (data/hosts.json,
// embedded at build time) keyed by owner (a provider id, or another owner such as the product)
// and then by role. The roles of an additional provider are "api" (the origin its requests go
// to: "https://" and the host, nothing after it), "dashboard" and "docs" (whole addresses).
// An empty or missing address means none is known; the callers' rules for that then apply.
// States receive a HostSettings at construction; tests build their own pointing at 127.0.0.1.
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace tallyvane::config {

class HostSettings {
 public:
  // The address, or empty when the table has none.
  std::string_view address(std::string_view owner, std::string_view role) const;
  HostSettings& set(std::string_view owner, std::string_view role, std::string_view address);

  // The built-in table, read once; a table that does not read gives empty settings and one
  // line on standard error.
  static const HostSettings& builtin();

 private:
  std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> m_addresses;
};

// Reads a table: one JSON object of owners, each an object of role to address text. A repeated
// name, another value type or trailing text refuses the whole table.
std::expected<HostSettings, std::string> parse_host_settings(std::string_view json_text);

}  // namespace tallyvane::config
