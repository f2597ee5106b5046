/*
 * Builds the HTTP request for one endpoint of a provider without sending it.
 * resolve_request_credential turns the user's text into a token and perhaps a scope value, then
 * build_provider_request puts these into a copy of the endpoint's body, the address or the
 * headers. The scope value is checked in the first step and inserted as it stands in the second,
 * so a RequestCredential made another way skips that check. Errors come back as sentences, and no
 * state is kept between calls.
 */
#include "additional/provider_request.hpp"

#include <algorithm>
#include <vector>

#include "core/credential.hpp"
#include "core/network_error.hpp"
#include "util/calendar.hpp"
#include "util/json_read.hpp"
#include "util/json_writer.hpp"
#include "util/text.hpp"
#include "util/url.hpp"

namespace tallyvane::additional {
namespace {

using Json = nlohmann::json;

constexpr std::string_view k_scoped_credential_not_json =
    "Enter the provider access token and its project or account ID.";
constexpr std::string_view k_access_token_missing = "The provider access token is missing.";
constexpr std::string_view k_invalid_scope_value = "Enter a valid provider project or account ID.";
constexpr std::string_view k_invalid_zed_user = "Enter your positive numeric Zed user ID.";
constexpr std::string_view k_invalid_builtin_request = "The built-in provider request is invalid.";
constexpr std::string_view k_fireworks_account_missing = "The Fireworks account ID is missing.";
constexpr std::string_view k_fireworks_endpoint_invalid = "The Fireworks usage endpoint is invalid.";
constexpr std::string_view k_billing_range_unavailable = "The billing date range is unavailable.";
constexpr std::string_view k_fireworks_id = "fireworks";
constexpr std::string_view k_account_template = "{account_id}";
constexpr std::int64_t k_ms_per_day = 86'400'000;
constexpr std::size_t k_max_credential_depth = 16;

std::unexpected<std::string> fail(std::string_view message) { return std::unexpected(std::string(message)); }

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Tests the length and characters of a scope value. An account ID may hold only letters, digits,
// underscore and hyphen, because fireworks_url puts it into the address unescaped, where a slash
// or question mark would change the path or start a query. Other fields also allow a dot and a
// colon.
bool is_scope_value(std::string_view value, std::string_view field) {
  if (value.empty() || value.size() > k_max_scope_value_bytes) return false;
  const std::string_view extra = field == "accountId" ? std::string_view("_-") : std::string_view("-.:_");
  return std::all_of(value.begin(), value.end(),
                     [&](char c) { return is_ascii_alnum(c) || extra.find(c) != std::string_view::npos; });
}

bool is_positive_u32(std::string_view value) {
  auto number = util::parse_decimal_u64(value);
  return number && *number != 0 && *number <= 0xFFFF'FFFFull;
}

// Goes on searching behind the inserted text, so a replacement that contains `from` is not
// replaced again and the loop ends. An empty `from` would match at every position, hence the early
// return.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Within an array, a decimal index without sign or leading zero ("0" itself allowed).
std::optional<std::size_t> array_index(std::string_view token) {
  if (token.empty() || (token.size() > 1 && token.front() == '0')) return std::nullopt;
  if (!std::all_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  auto value = util::parse_decimal_u64(token);
  if (!value) return std::nullopt;
  return static_cast<std::size_t>(*value);
}

// The order matters: "~01" has no "~1" in it, so the first pass leaves it and the second gives
// "~1". Decoding "~0" first would make "~1" and then "/".
std::string unescape_pointer_token(std::string_view token) {
  return replace_all(replace_all(std::string(token), "~1", "/"), "~0", "~");
}

// Unsigned must be tested first, because nlohmann also counts unsigned values as integers:
// 18446744073709551615 would otherwise come out as -1. A float without a text form gives an empty
// string.
std::string number_text(const Json& value) {
  if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  return util::format_float(value.get<double>()).value_or("");
}

// The 30 UTC days up to and including today, as the billing summary's query pairs.
std::optional<std::vector<std::pair<std::string, std::string>>> billing_range(std::int64_t now_ms) {
  // Floor division, so that times before 1970 land on the right day: -1 ms gives day -1, where
  // plain division would give 0.
  const std::int64_t today = now_ms >= 0 ? now_ms / k_ms_per_day : -((-now_ms + k_ms_per_day - 1) / k_ms_per_day);
  // For day 20000 the range runs from day 19971 to day 20001: the end is the midnight after today,
  // so 29 earlier days and the whole of today make 30.
  const util::CalendarDate start = util::civil_from_days(today - 29);
  const util::CalendarDate end = util::civil_from_days(today + 1);
  if (start.year < 0 || end.year > 9999) return std::nullopt;
  return std::vector<std::pair<std::string, std::string>>{
      {"startTime", util::format_date_text(start) + "T00:00:00Z"},
      {"endTime", util::format_date_text(end) + "T00:00:00Z"},
  };
}

std::expected<std::string, std::string> fireworks_url(const Endpoint& endpoint, const RequestCredential& credential,
                                                      std::int64_t now_ms) {
  if (!credential.scope) return fail(k_fireworks_account_missing);
  std::string url = replace_all(endpoint.url, k_account_template, *credential.scope);
  if (!util::parse_absolute_url(url)) return fail(k_fireworks_endpoint_invalid);
  auto range = billing_range(now_ms);
  if (!range) return fail(k_billing_range_unavailable);
  return util::append_query_pairs(url, *range);
}

}  // namespace

std::expected<RequestCredential, std::string> resolve_request_credential(const ProviderSpec& spec,
                                                                         std::string_view credential) {
  // Without a scope the text is passed on unchecked, so an empty credential gives an empty token.
  if (!spec.credential_scope) return RequestCredential{std::string(credential), std::nullopt};

  auto document = util::parse_json(credential, util::RepeatedMembers::allow_last_wins, k_max_credential_depth);
  if (!document) return fail(k_scoped_credential_not_json);
  const std::string* access_token = util::find_string_member(&*document, "accessToken");
  if (access_token == nullptr) return fail(k_access_token_missing);
  auto token = core::normalize_provider_credential(*access_token);
  if (!token) return std::unexpected(std::move(token.error()));

  const std::string& field = spec.credential_scope->field;
  const std::string* scope = util::find_string_member(&*document, field);
  if (scope == nullptr || !is_scope_value(*scope, field)) return fail(k_invalid_scope_value);
  if (field == "userId" && !is_positive_u32(*scope)) return fail(k_invalid_zed_user);
  return RequestCredential{std::move(*token), *scope};
}

std::optional<util::HttpHeader> credential_header(const ProviderSpec& spec, const RequestCredential& credential) {
  if (spec.auth_header.empty()) return std::nullopt;
  if (spec.auth_header != "Authorization") return util::HttpHeader{spec.auth_header, credential.token};
  // Only a missing prefix becomes "Bearer "; an empty one stays empty. The scope is put in before
  // the token is joined on, so a token containing "{scope}" is left alone.
  const std::string prefix =
      replace_all(spec.auth_prefix.value_or("Bearer "), "{scope}", credential.scope.value_or(""));
  return util::HttpHeader{spec.auth_header, prefix + credential.token};
}

// Walks one token per turn and returns a pointer into `document` itself, so the caller can assign
// through it. For "/a/0" the first turn finds member "a", the second its element 0, and with no
// slash left that element is returned. Nothing is created on the way: a missing member ends the
// walk with nullptr.
Json* resolve_json_pointer(Json& document, std::string_view pointer) {
  if (pointer.empty()) return &document;
  if (pointer.front() != '/') return nullptr;
  Json* current = &document;
  std::string_view rest = pointer.substr(1);
  while (true) {
    const std::size_t slash = rest.find('/');
    // Split at the slash before decoding, or a "~1" inside a name would count as a separator. For
    // "/" alone the token is empty and names the member with the empty name.
    const std::string token = unescape_pointer_token(rest.substr(0, slash));
    if (current->is_object()) {
      auto found = current->find(token);
      if (found == current->end()) return nullptr;
      current = &*found;
    } else if (current->is_array()) {
      auto index = array_index(token);
      if (!index || *index >= current->size()) return nullptr;
      current = &(*current)[*index];
    } else {
      return nullptr;
    }
    if (slash == std::string_view::npos) return current;
    rest.remove_prefix(slash + 1);
  }
}

// One member that cannot be written fails the whole body, rather than being left out.
std::optional<std::string> form_body(const Json& body) {
  if (body.is_array()) return body.empty() ? std::optional<std::string>("") : std::nullopt;
  if (!body.is_object()) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& [name, value] : body.items()) {  // nlohmann's objects keep byte order of names
    if (value.is_string()) {
      pairs.emplace_back(name, value.get<std::string>());
    } else if (value.is_boolean()) {
      pairs.emplace_back(name, value.get<bool>() ? "true" : "false");
    } else if (value.is_number()) {
      pairs.emplace_back(name, number_text(value));
    } else {
      return std::nullopt;
    }
  }
  return util::form_encode_pairs(pairs);
}

std::expected<util::HttpRequest, std::string> build_provider_request(const ProviderSpec& spec, const Endpoint& endpoint,
                                                                     const RequestCredential& credential,
                                                                     std::int64_t now_ms) {
  util::HttpRequest request;
  if (endpoint.body) {
    // A copy, because the endpoint is const and the token must stay out of it.
    Json body = *endpoint.body;
    if (spec.credential_scope && spec.credential_scope->field == "projectId" && credential.scope) {
      // Only an object can carry the project; any other body could not name it.
      if (!body.is_object()) return fail(k_invalid_builtin_request);
      body["project"] = *credential.scope;
    }
    // Runs after the project is set, so a pointer to "/project" would replace it. The pointer must
    // name a value already in the body, if only a placeholder; an empty pointer replaces the whole
    // body with the token.
    if (endpoint.credential_pointer) {
      Json* target = resolve_json_pointer(body, *endpoint.credential_pointer);
      if (target == nullptr) return fail(k_invalid_builtin_request);
      *target = credential.token;
    }
    request.method = "POST";
    request.url = endpoint.url;
    if (endpoint.body_encoding == BodyEncoding::form) {
      auto encoded = form_body(body);
      // A body that has no form fails as its sending would.
      if (!encoded) return fail(core::k_network_other_message);
      request.body = std::move(*encoded);
      request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
    } else {
      request.body = util::write_json_value(body);
      request.headers.push_back({"Content-Type", "application/json"});
    }
  } else {
    request.method = "GET";
    if (spec.id == k_fireworks_id) {
      auto url = fireworks_url(endpoint, credential, now_ms);
      if (!url) return std::unexpected(std::move(url.error()));
      request.url = std::move(*url);
    } else {
      request.url = endpoint.url;
    }
  }

  request.headers.push_back({"Accept", "application/json"});
  // Added also when the token is already in the body; an entry that wants it there alone leaves
  // auth_header empty.
  if (auto header = credential_header(spec, credential)) request.headers.push_back(std::move(*header));
  for (const auto& [name, value] : spec.headers) request.headers.push_back({name, value});
  return request;
}

}  // namespace tallyvane::additional
