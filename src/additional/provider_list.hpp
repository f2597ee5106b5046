#pragma once
// The signed provider list: a document on the vendor's download server that may replace the
// address of a body-less request of a ready API provider (same host, same template names) or that
// provider's extra request headers. This file reads and checks a list and applies it; the state
// that downloads and caches it is provider_list_state.hpp.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "additional/catalog.hpp"

namespace tallyvane::additional {

inline constexpr std::size_t k_max_list_entries = 200;
inline constexpr std::size_t k_max_patch_url_bytes = 2048;
inline constexpr std::size_t k_max_patch_headers = 8;

// What one accepted entry changes for its provider.
struct ProviderPatch {
  std::map<std::string, std::string, std::less<>> urls;  // endpoint key to its replacement URL
  // Present: replaces the catalogue's headers whole (an empty map removes them).
  std::optional<std::map<std::string, std::string>> headers;

  bool operator==(const ProviderPatch&) const = default;
};

// An accepted list: shared read-only and replaced whole.
struct ProviderPatchSet {
  std::uint64_t version = 0;
  std::map<std::string, ProviderPatch, std::less<>> patches;  // by provider id

  bool operator==(const ProviderPatchSet&) const = default;
};

using SharedPatchSet = std::shared_ptr<const ProviderPatchSet>;

// The list the program starts from: schema 1, version 1, no providers.
inline constexpr std::string_view k_builtin_provider_list =
    "{\n  \"schema\": 1,\n  \"version\": 1,\n  \"providers\": []\n}\n";

// Reads a list text and keeps the entries that may apply (the rest are skipped one by one).
// Nothing when the text does not read, its schema is not 1, its version is 0 or it has more
// than 200 entries. Entries are checked against `catalog`.
std::optional<ProviderPatchSet> parse_provider_list(std::string_view text, const Catalog& catalog);

// True when a header of the map must be refused: a name that is not 1 to 64 letters, digits and
// "-", a name of the fixed deny list or the provider's own credential header (any case), or a
// value that is not 1 to 200 printable ASCII bytes without "{".
bool check_patch_headers(const std::map<std::string, std::string>& headers, std::string_view auth_header);

// Checks the minisign signature (prehashed form only, the key id of `public_key`, the global
// signature), then reads the list. `signature` is the body of the signature file: Base64 of the
// signature file's text, white space around it allowed. Nothing on any failure.
std::optional<ProviderPatchSet> verify_provider_list(std::string_view list, std::string_view signature,
                                                     std::string_view public_key, const Catalog& catalog);

// A copy of `spec` with the set's patch for it applied: replaced request URLs and headers.
ProviderSpec effective_provider_spec(const ProviderPatchSet& set, const ProviderSpec& spec);

}  // namespace tallyvane::additional
