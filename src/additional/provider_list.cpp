/*
 * Reads a signed list of provider changes and applies it to catalogue entries. The signature is
 * checked over the raw bytes before the text is parsed, and parsing runs in two stages: first the
 * whole document must have the right shape, then entries are judged one by one against the
 * catalogue. A shape error refuses the list, while an entry that the catalogue does not allow is
 * only skipped. The result is a set of patches by provider id, which is later laid over a copy of
 * the provider's specification, so the catalogue itself is not changed.
 */
#include "additional/provider_list.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <vector>

#include "util/base64.hpp"
#include "util/minisign.hpp"
#include "util/text.hpp"
#include "util/url.hpp"
#include "util/utf8.hpp"

namespace tallyvane::additional {
namespace {

using Json = nlohmann::json;

// Counts objects and arrays open at the same time: the sixteenth may open, the seventeenth refuses
// the list.
constexpr std::size_t k_max_list_depth = 16;
constexpr std::size_t k_max_header_name_bytes = 64;
constexpr std::size_t k_max_header_value_bytes = 200;

// Headers a list may never set: the request's framing, its method, its credentials.
constexpr std::array<std::string_view, 17> k_denied_headers = {"te",
                                                               "host",
                                                               "accept",
                                                               "cookie",
                                                               "expect",
                                                               "trailer",
                                                               "upgrade",
                                                               "connection",
                                                               "content-type",
                                                               "authorization",
                                                               "x-http-method",
                                                               "content-length",
                                                               "content-encoding",
                                                               "transfer-encoding",
                                                               "x-method-override",
                                                               "proxy-authorization",
                                                               "x-http-method-override"};

// A patch as published, read with the document's type rules.
struct RequestPatch {
  std::string key;
  std::string url;
};

struct Entry {
  std::string id;
  std::vector<RequestPatch> requests;
  // Empty when the member is absent or null, which leaves the catalogue's headers alone. An empty
  // map is a change of its own, so the two must stay distinct.
  std::optional<std::map<std::string, std::string>> headers;
};

// Where a value sits in the document: only the three records refuse a repeated member; anything
// else (a header map, a member the records do not know) keeps the last value.
enum class Place { root, providers, entry, requests, patch, other };

// Places a container that is just opening by its parent and, when the parent is an object, by the
// key last seen there. The root object's "providers" array gives providers, an object in it entry,
// its "requests" array requests, and an object in that patch. An object under "providers" gives
// other.
Place place_of(bool is_object, Place parent, std::string_view parent_key) {
  switch (parent) {
    case Place::root:
      return !is_object && parent_key == "providers" ? Place::providers : Place::other;
    case Place::providers:
      return is_object ? Place::entry : Place::other;
    case Place::entry:
      return !is_object && parent_key == "requests" ? Place::requests : Place::other;
    case Place::requests:
      return is_object ? Place::patch : Place::other;
    case Place::patch:
    case Place::other:
      break;
  }
  return Place::other;
}

// The list as a JSON value; nothing for a syntax error, text after it, nesting past the limit or
// a repeated member of a record.
std::optional<Json> read_list_document(std::string_view text) {
  // One level of nesting: the names seen so far in that object, and the latest key, which place_of
  // needs when the key's value opens a container. In an array both stay empty.
  struct Open {
    Place place;
    std::set<std::string, std::less<>> names;
    std::string last_key;
  };
  std::vector<Open> open;
  bool refused = false;
  // Runs during the parse because repeated names can no longer be seen in the finished value. The
  // stack follows the parser: a start event pushes, an end event pops, so back() is the container
  // being read.
  auto watch = [&](int, Json::parse_event_t event, Json& parsed) {
    using Event = Json::parse_event_t;
    switch (event) {
      case Event::object_start:
      case Event::array_start: {
        const bool is_object = event == Event::object_start;
        if (open.size() >= k_max_list_depth) refused = true;
        const Place place = open.empty() ? (is_object ? Place::root : Place::other)
                                         : place_of(is_object, open.back().place, open.back().last_key);
        open.push_back({place, {}, {}});
        break;
      }
      case Event::object_end:
      case Event::array_end:
        if (!open.empty()) open.pop_back();
        break;
      case Event::key: {
        if (open.empty()) break;
        Open& object = open.back();
        object.last_key = parsed.get<std::string>();
        const bool record = object.place == Place::root || object.place == Place::entry || object.place == Place::patch;
        // In a record, {"version":1,"version":2} refuses the list. The names of other objects are
        // collected too, but a repeat there has no effect.
        if (!object.names.insert(object.last_key).second && record) refused = true;
        break;
      }
      case Event::value:
        break;
    }
    // Returning false makes the parser drop the value, yet it reads on. The flag is therefore
    // never cleared, and it decides after the parse.
    return !refused;
  };
  Json document = Json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
  // Both tests are needed: a syntax error gives a discarded value, but a root that the callback
  // turned down comes back as null.
  if (refused || document.is_discarded()) return std::nullopt;
  return document;
}

// Folds only A to Z, so the result does not depend on the locale. The sizes are compared first
// because std::equal reads as many bytes from b as a has.
bool same_ascii_case_insensitive(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Gives null only for an absent member; a member holding JSON null still gives a pointer. The
// pointer leads into the document and must not outlive it.
const Json* member(const Json& object, std::string_view name) {
  auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> string_member(const Json& object, std::string_view name) {
  const Json* value = member(object, name);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// Checks types only and ignores members it does not know. Whether the provider exists or the
// change is allowed is left to accept_entry, because a failure here refuses the whole list.
std::optional<Entry> read_entry(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  Entry entry;
  auto id = string_member(value, "id");
  if (!id) return std::nullopt;
  entry.id = std::move(*id);

  // An absent "requests" is the same as an empty one, but null is refused here, unlike for
  // "headers" below.
  if (const Json* requests = member(value, "requests")) {
    if (!requests->is_array()) return std::nullopt;
    for (const Json& request : *requests) {
      if (!request.is_object()) return std::nullopt;
      auto key = string_member(request, "key");
      auto url = string_member(request, "url");
      if (!key || !url) return std::nullopt;
      entry.requests.push_back({std::move(*key), std::move(*url)});
    }
  }
  if (const Json* headers = member(value, "headers"); headers != nullptr && !headers->is_null()) {
    if (!headers->is_object()) return std::nullopt;
    std::map<std::string, std::string> map;
    for (const auto& [name, header_value] : headers->items()) {
      if (!header_value.is_string()) return std::nullopt;
      map.insert_or_assign(name, header_value.get<std::string>());
    }
    entry.headers = std::move(map);
  }
  return entry;
}

// The texts between a "{" and the next "}", each once.
std::set<std::string, std::less<>> template_names(std::string_view url) {
  std::set<std::string, std::less<>> names;
  for (std::size_t open = url.find('{'); open != std::string_view::npos; open = url.find('{', open + 1)) {
    const std::size_t close = url.find('}', open + 1);
    if (close == std::string_view::npos) break;
    names.emplace(url.substr(open + 1, close - open - 1));
  }
  return names;
}

// The names are compared as sets, so a template may move or appear more often in the new address,
// but none may be added or lost. The size limit is inclusive.
bool acceptable_patch_url(std::string_view catalogue_url, std::string_view patch_url) {
  if (patch_url.size() > k_max_patch_url_bytes) return false;
  auto catalogue = util::parse_absolute_url(catalogue_url);
  auto patch = util::parse_absolute_url(patch_url);
  if (!catalogue || !patch) return false;
  return patch->scheme == "https" && !patch->has_user_name && !patch->has_password && !patch->has_explicit_port &&
         !patch->has_fragment && patch->host == catalogue->host &&
         template_names(patch_url) == template_names(catalogue_url);
}

// The patch of one entry, or nothing when the entry is skipped.
std::optional<ProviderPatch> accept_entry(const Entry& entry, const Catalog& catalog) {
  auto found = catalog.find(entry.id);
  if (!found) return std::nullopt;
  const ProviderSpec& spec = *found;
  if (!spec.is_ready() || spec.source != "api") return std::nullopt;
  // An entry that changes nothing is skipped. One with an empty header map passes, since it
  // removes headers.
  if (entry.requests.empty() && !entry.headers) return std::nullopt;

  ProviderPatch patch;
  // A single unacceptable request drops the whole entry, including its headers and the requests
  // already taken, so a provider is not left half patched.
  for (const RequestPatch& request : entry.requests) {
    auto endpoint = std::find_if(spec.requests.begin(), spec.requests.end(),
                                 [&](const Endpoint& candidate) { return candidate.key == request.key; });
    if (endpoint == spec.requests.end() || endpoint->body) return std::nullopt;
    if (!acceptable_patch_url(endpoint->url, request.url)) return std::nullopt;
    // A second request for the same key also drops the entry, so neither address wins.
    if (!patch.urls.emplace(request.key, request.url).second) return std::nullopt;
  }
  if (entry.headers) {
    // check_patch_headers returns true for a refusal, so true leads to the skip.
    if (entry.headers->size() > k_max_patch_headers || check_patch_headers(*entry.headers, spec.auth_header)) {
      return std::nullopt;
    }
    patch.headers = *entry.headers;
  }
  return patch;
}

bool is_header_name(std::string_view name) {
  if (name.empty() || name.size() > k_max_header_name_bytes) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

bool is_header_value(std::string_view value) {
  if (value.empty() || value.size() > k_max_header_value_bytes) return false;
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    // The range leaves out CR and LF, so a value cannot end its header line and start another.
    // Without "{" it cannot open a template name either.
    return byte >= 0x20 && byte <= 0x7E && c != '{';
  });
}

}  // namespace

bool check_patch_headers(const std::map<std::string, std::string>& headers, std::string_view auth_header) {
  for (const auto& [name, value] : headers) {
    if (!is_header_name(name) || !is_header_value(value)) return true;
    const bool denied =
        std::any_of(k_denied_headers.begin(), k_denied_headers.end(),
                    [&](std::string_view denied_name) { return same_ascii_case_insensitive(name, denied_name); });
    if (denied) return true;
    // The credential header differs by provider, so it is tested beside the fixed list. An empty
    // auth_header means there is none to compare.
    if (!auth_header.empty() && same_ascii_case_insensitive(name, auth_header)) return true;
  }
  return false;
}

std::optional<ProviderPatchSet> parse_provider_list(std::string_view text, const Catalog& catalog) {
  auto document = read_list_document(text);
  if (!document || !document->is_object()) return std::nullopt;

  const Json* schema = member(*document, "schema");
  const Json* version = member(*document, "version");
  // The parser stores only non-negative integers as unsigned, so -1, 1.0 and "1" are refused here
  // and the reads below cannot convert a wrong type.
  if (schema == nullptr || !schema->is_number_unsigned() || version == nullptr || !version->is_number_unsigned()) {
    return std::nullopt;
  }
  const Json* providers = member(*document, "providers");
  if (providers != nullptr && !providers->is_array()) return std::nullopt;
  if (schema->get<std::uint64_t>() != 1 || version->get<std::uint64_t>() == 0) return std::nullopt;
  if (providers != nullptr && providers->size() > k_max_list_entries) return std::nullopt;

  // Every entry must read before any is judged: a malformed entry refuses the whole text.
  std::vector<Entry> entries;
  if (providers != nullptr) {
    for (const Json& value : *providers) {
      auto entry = read_entry(value);
      if (!entry) return std::nullopt;
      entries.push_back(std::move(*entry));
    }
  }

  ProviderPatchSet set;
  set.version = version->get<std::uint64_t>();
  for (const Entry& entry : entries) {
    // Only an accepted entry claims its id. If the first entry for an id is skipped and the second
    // passes, the second is used.
    if (set.patches.contains(entry.id)) continue;  // the first accepted entry of an id wins
    if (auto patch = accept_entry(entry, catalog)) set.patches.emplace(entry.id, std::move(*patch));
  }
  return set;
}

std::optional<ProviderPatchSet> verify_provider_list(std::string_view list, std::string_view signature,
                                                     std::string_view public_key, const Catalog& catalog) {
  // The steps undo the signature file's layers in order: white space, Base64, then the minisign
  // text, which must be UTF-8.
  auto decoded = util::base64_decode(util::trim_unicode_whitespace(signature));
  if (!decoded || !util::is_valid_utf8(*decoded)) return std::nullopt;
  auto parsed_signature = util::parse_minisign_signature(*decoded);
  if (!parsed_signature || parsed_signature->form != util::MinisignForm::prehashed) return std::nullopt;
  auto key = util::parse_minisign_public_key(public_key);
  if (!key) return std::nullopt;
  // The signature covers the exact bytes of the list, so the text must arrive here unaltered.
  // Parsing comes after this check, so unsigned text does not reach the JSON reader.
  if (!util::verify_minisign(*key, *parsed_signature, list)) return std::nullopt;
  return parse_provider_list(list, catalog);
}

ProviderSpec effective_provider_spec(const ProviderPatchSet& set, const ProviderSpec& spec) {
  ProviderSpec effective = spec;
  auto found = set.patches.find(spec.id);
  if (found == set.patches.end()) return effective;
  const ProviderPatch& patch = found->second;
  // Endpoints without a replacement keep the catalogue's address.
  for (Endpoint& endpoint : effective.requests) {
    if (auto url = patch.urls.find(endpoint.key); url != patch.urls.end()) endpoint.url = url->second;
  }
  if (patch.headers) effective.headers = *patch.headers;
  return effective;
}

}  // namespace tallyvane::additional
