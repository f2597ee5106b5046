/*
 * Turns the catalogue's JSON text into provider specs and answers lookups by id. Parsing is strict
 * and all or nothing: helpers return a reason instead of throwing, and the first reason ends the
 * parse. Each entry is read without addresses, which are then filled in from the host settings.
 * Catalog delays this work until a lookup needs it and keeps the outcome, so later lookups only
 * search the finished list.
 */
#include "additional/catalog.hpp"

#include <fmt/format.h>

#include "embedded/providers_json.hpp"
#include "util/json_read.hpp"

namespace tallyvane::additional {
namespace {

using Json = nlohmann::json;
using Failure = std::unexpected<std::string>;

// Deep enough for every request body the catalogue carries.
constexpr std::size_t k_max_depth = 32;

// Null means the member is absent; a member whose value is JSON null still gives a pointer, and
// callers decide what that means. The pointer is into `object` and must not outlive it.
const Json* member(const Json& object, std::string_view name) {
  auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

std::expected<std::string, std::string> required_string(const Json& object, std::string_view name) {
  const Json* value = member(object, name);
  if (value == nullptr) return Failure(fmt::format("missing \"{}\"", name));
  if (!value->is_string()) return Failure(fmt::format("\"{}\" is not a string", name));
  return value->get<std::string>();
}

// Absent or null: none.
std::expected<std::optional<std::string>, std::string> optional_string(const Json& object, std::string_view name) {
  const Json* value = member(object, name);
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return Failure(fmt::format("\"{}\" is not a string", name));
  return std::optional<std::string>(value->get<std::string>());
}

std::expected<Endpoint, std::string> read_endpoint(const Json& value) {
  if (!value.is_object()) return Failure("a request is not an object");
  Endpoint endpoint;
  auto key = required_string(value, "key");
  if (!key) return Failure(key.error());
  endpoint.key = std::move(*key);
  auto path = required_string(value, "path");
  if (!path) return Failure(path.error());
  endpoint.path = std::move(*path);
  // A null body counts as absent and leaves the request a GET.
  if (const Json* body = member(value, "body"); body != nullptr && !body->is_null()) endpoint.body = *body;
  if (const Json* encoding = member(value, "bodyEncoding"); encoding != nullptr) {
    // Compares the JSON value itself, so a number or null matches neither name and ends in the
    // failure below. Only leaving the member out gives the default, json.
    if (*encoding == "json") {
      endpoint.body_encoding = BodyEncoding::json;
    } else if (*encoding == "form") {
      endpoint.body_encoding = BodyEncoding::form;
    } else {
      return Failure("unknown \"bodyEncoding\" in \"" + endpoint.key + "\"");
    }
  }
  auto pointer = optional_string(value, "credentialPointer");
  if (!pointer) return Failure(pointer.error());
  endpoint.credential_pointer = std::move(*pointer);
  return endpoint;
}

std::expected<ProviderSpec, std::string> read_entry(const Json& value) {
  if (!value.is_object()) return Failure("an entry is not an object");
  ProviderSpec spec;
  // The id is read first because later failures put it in front of their reason; if the id itself
  // is missing, that prefix is empty. The order of this list therefore matters.
  for (auto [name, field] : {std::pair{"id", &spec.id}, std::pair{"name", &spec.name}, std::pair{"state", &spec.state},
                             std::pair{"authHeader", &spec.auth_header}, std::pair{"source", &spec.source}}) {
    auto text = required_string(value, name);
    if (!text) return Failure(spec.id + ": " + text.error());
    *field = std::move(*text);
  }

  const Json* requests = member(value, "requests");
  // The array must be there but may be empty; a provider without requests still has to write one.
  if (requests == nullptr || !requests->is_array()) return Failure(spec.id + ": \"requests\" is not an array");
  for (const Json& request : *requests) {
    auto endpoint = read_endpoint(request);
    if (!endpoint) return Failure(spec.id + ": " + endpoint.error());
    spec.requests.push_back(std::move(*endpoint));
  }

  if (const Json* scope = member(value, "credentialScope"); scope != nullptr && !scope->is_null()) {
    if (!scope->is_object()) return Failure(spec.id + ": \"credentialScope\" is not an object");
    auto field = required_string(*scope, "field");
    if (!field) return Failure(spec.id + ": " + field.error());
    spec.credential_scope = CredentialScope{std::move(*field)};
  }

  auto prefix = optional_string(value, "authPrefix");
  if (!prefix) return Failure(spec.id + ": " + prefix.error());
  spec.auth_prefix = std::move(*prefix);

  // Headers may be left out, but unlike credentialScope and authPrefix they may not be null: null
  // is not an object and refuses the entry.
  if (const Json* headers = member(value, "headers"); headers != nullptr) {
    if (!headers->is_object()) return Failure(spec.id + ": \"headers\" is not an object");
    for (const auto& [header, header_value] : headers->items()) {
      if (!header_value.is_string()) return Failure(spec.id + ": header \"" + header + "\" is not a string");
      spec.headers.emplace(header, header_value.get<std::string>());
    }
  }
  return spec;
}

}  // namespace

// Builds each url from origin and path rather than from the previous url, so calling this again
// with other hosts replaces the addresses cleanly. Without an origin the url is empty, not a bare
// path, so that a missing address can be recognised.
void apply_host_settings(ProviderSpec& spec, const config::HostSettings& hosts) {
  spec.dashboard = std::string(hosts.address(spec.id, "dashboard"));
  const std::string_view origin = hosts.address(spec.id, "api");
  for (Endpoint& endpoint : spec.requests) endpoint.url = origin.empty() ? std::string() : std::string(origin) + endpoint.path;
}

std::expected<std::vector<ProviderSpec>, std::string> parse_catalog(std::string_view text,
                                                                     const config::HostSettings& hosts) {
  // Repeated members are refused because keeping one of two values would hide a mistake in the
  // text.
  auto document = util::parse_json(text, util::RepeatedMembers::reject, k_max_depth);
  if (!document) return Failure(document.error().reason);
  if (!document->is_array()) return Failure("the catalogue is not an array");
  std::vector<ProviderSpec> entries;
  entries.reserve(document->size());
  for (const Json& value : *document) {
    auto spec = read_entry(value);
    // One bad entry refuses the whole catalogue, so a provider never goes missing unnoticed from a
    // list that otherwise loaded.
    if (!spec) return Failure(spec.error());
    apply_host_settings(*spec, hosts);
    entries.push_back(std::move(*spec));
  }
  return entries;
}

ProviderLookup Catalog::find(std::string_view id) const {
  // Stands before the load, so an overlong id does not set off the parse.
  if (id.size() > k_max_provider_id_bytes) return std::unexpected(std::string(k_unknown_provider_message));
  // Threads that arrive during the first load wait here and then see its result. A refused text
  // returns normally from the callback, so it counts as done and is not parsed again; m_entries
  // stays empty and each later lookup gets the failure message.
  std::call_once(m_once, [this] {
    // The reader's reason is dropped: every caller gets the one failure message.
    if (auto parsed = parse_catalog(m_text, m_hosts)) m_entries = std::move(*parsed);
    // Set after a failed parse as well: it says that loading was tried, not that entries exist.
    // The release store pairs with the acquire in loaded().
    m_loaded.store(true, std::memory_order_release);
  });
  if (!m_entries) return std::unexpected(std::string(k_catalog_unavailable_message));
  for (const ProviderSpec& spec : *m_entries) {
    if (spec.id.size() == id.size() && spec.id == id) return std::cref(spec);
  }
  return std::unexpected(std::string(k_unknown_provider_message));
}

const Catalog& builtin_catalog() {
  // Built on the first call, with initialisation guarded by the language against concurrent
  // callers. It lives until the program exits, which is what lets the shared state hold a plain
  // reference to it.
  static const Catalog catalog(std::string(embedded::providers_json()), config::HostSettings::builtin());
  return catalog;
}

ProviderLookup find_additional_provider(std::string_view id) { return builtin_catalog().find(id); }

}  // namespace tallyvane::additional
