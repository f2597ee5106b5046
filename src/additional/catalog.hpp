#pragma once
// The built-in catalogue of additional providers: one JSON text (data/providers.json, shared
// with the page build) read once, lazily, and answered through find_additional_provider.
// Addresses are not in that text: each entry's dashboard and the origin of its requests come
// from the host settings (config/hosts.hpp).
#include <atomic>
#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/hosts.hpp"

namespace tallyvane::additional {

enum class BodyEncoding { json, form };

// A second value the user gives with the credential; `field` names it ("projectId", "userId",
// "accountId").
struct CredentialScope {
  std::string field;
};

struct Endpoint {
  std::string key;   // names this answer for the usage mapper; unique within a provider
  std::string url;   // the provider's "api" origin followed by `path`; empty without an origin
  std::string path;  // path and query as the catalogue writes them; may hold "{account_id}"
  std::optional<nlohmann::json> body;  // present: a POST carrying it; absent: a GET
  BodyEncoding body_encoding = BodyEncoding::json;
  std::optional<std::string> credential_pointer;  // JSON Pointer into `body` for the credential
};

struct ProviderSpec {
  std::string id;
  std::string name;
  std::string state;      // "ready" or "research"
  std::string dashboard;  // the account page address; empty when none is known
  std::string auth_header;  // empty: the credential travels in the body
  std::vector<Endpoint> requests;
  std::string source;  // "api", "local" or "cli"
  std::optional<CredentialScope> credential_scope;
  std::optional<std::string> auth_prefix;  // none: "Bearer "
  std::map<std::string, std::string> headers;  // ordered by name, byte order

  bool is_ready() const { return state == "ready"; }
};

inline constexpr std::size_t k_max_provider_id_bytes = 48;
inline constexpr std::string_view k_unknown_provider_message = "Unknown additional provider";
inline constexpr std::string_view k_catalog_unavailable_message = "The built-in provider catalog is unavailable.";

// Reads a whole catalogue text: a JSON array of entries and nothing after it but white space.
// A syntax error, a repeated member, a missing required member, a value of the wrong type or a
// "bodyEncoding" other than "json" or "form" refuses the whole text (error: the reason, for
// diagnostics). Members it does not know are skipped at every level.
std::expected<std::vector<ProviderSpec>, std::string> parse_catalog(std::string_view text,
                                                                     const config::HostSettings& hosts);

// Fills the dashboard and every request's url from `hosts`.
void apply_host_settings(ProviderSpec& spec, const config::HostSettings& hosts);

using ProviderLookup = std::expected<std::reference_wrapper<const ProviderSpec>, std::string>;

// A catalogue read from its text on the first lookup that needs it; the list or the failure is
// kept for the life of the object, and references into it stay valid as long.
class Catalog {
 public:
  Catalog(std::string text, config::HostSettings hosts) : m_text(std::move(text)), m_hosts(std::move(hosts)) {}
  Catalog(const Catalog&) = delete;
  Catalog& operator=(const Catalog&) = delete;

  // An id over 48 bytes is unknown without reading the text. Otherwise: the failure message
  // when the text did not read, else the first entry with exactly this id (case-sensitive).
  ProviderLookup find(std::string_view id) const;
  bool loaded() const { return m_loaded.load(std::memory_order_acquire); }

 private:
  std::string m_text;
  config::HostSettings m_hosts;
  mutable std::once_flag m_once;
  mutable std::optional<std::vector<ProviderSpec>> m_entries;
  mutable std::atomic<bool> m_loaded{false};
};

// The catalogue built into the program, with the built-in host settings.
const Catalog& builtin_catalog();

// builtin_catalog().find(id): the entry, "Unknown additional provider" or "The built-in provider
// catalog is unavailable.". Callers test `state` and `source` themselves.
ProviderLookup find_additional_provider(std::string_view id);

}  // namespace tallyvane::additional
