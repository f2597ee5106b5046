#pragma once
// Turning one catalogue request of an API provider and the user's credential into the HTTPS
// request that is sent: the credential (with its project, account or user id for scoped
// providers), the credential header, the body with the credential or project put in, its JSON or
// form encoding, and the Fireworks billing range. No I/O.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "additional/catalog.hpp"
#include "util/http_client.hpp"

namespace tallyvane::additional {

inline constexpr std::size_t k_max_scope_value_bytes = 128;

// The token a request carries and, for a provider with a credential scope, the scope value.
struct RequestCredential {
  std::string token;
  std::optional<std::string> scope;
};

// Without a scope: the credential text as it is. With one: the credential must be a JSON object
// whose "accessToken" passes the provider credential check and whose member named by the
// scope's field is a valid id. Error: the sentence for the user.
std::expected<RequestCredential, std::string> resolve_request_credential(const ProviderSpec& spec,
                                                                         std::string_view credential);

// "Authorization": the prefix ("Bearer " when the entry has none, "{scope}" replaced) and the
// token; any other header name: the token alone; no header name: none.
std::optional<util::HttpHeader> credential_header(const ProviderSpec& spec, const RequestCredential& credential);

// The value a JSON Pointer (RFC 6901) names inside `document`, or nullptr when it names nothing
// (a pointer that is not empty must begin with "/"; array indexes are decimal without a sign or
// a leading zero).
nlohmann::json* resolve_json_pointer(nlohmann::json& document, std::string_view pointer);

// The pairs of a form body: the object's members in byte order of their names, strings as they
// are, true and false, numbers in their shortest form. An empty object or array gives an empty
// body. Nothing for a body of another kind or a member that is null, an array or an object.
std::optional<std::string> form_body(const nlohmann::json& body);

// The request for `endpoint`: POST with its body (JSON or form) when it has one, GET otherwise;
// headers Accept, the credential header, then the entry's headers in name order. `now_ms`
// is the wall-clock now the Fireworks range is counted from. Error: the sentence for the user.
std::expected<util::HttpRequest, std::string> build_provider_request(const ProviderSpec& spec, const Endpoint& endpoint,
                                                                     const RequestCredential& credential,
                                                                     std::int64_t now_ms);

}  // namespace tallyvane::additional
