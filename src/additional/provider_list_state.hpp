#pragma once
// The provider list in force: loaded at start-up from the built-in list and the verified cache
// file, downloaded again at most once a day (once an hour after a failed attempt) when an API
// provider is about to be read, and applied to a copy of that provider's catalogue entry.
// Every failure is silent: the program goes on with the list it had.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "additional/catalog.hpp"
#include "additional/provider_list.hpp"
#include "config/provider_list_settings.hpp"
#include "util/clock.hpp"
#include "util/http_client.hpp"

namespace tallyvane::additional {

inline constexpr std::string_view k_provider_list_file_name = "provider-list-v1.json";
inline constexpr std::string_view k_list_path = "/providers/list.json";
inline constexpr std::string_view k_signature_path = "/providers/list.json.sig";
inline constexpr std::uint64_t k_max_list_bytes = 262'144;
inline constexpr std::uint64_t k_max_signature_bytes = 4'096;
inline constexpr std::uint64_t k_max_saved_list_bytes = 533'504;
inline constexpr std::chrono::seconds k_list_refresh_after_success{86'400};
inline constexpr std::chrono::seconds k_list_refresh_after_failure{3'600};

enum class FetchFailure { not_found, failed };

// GET `url` without extra headers: the body of a 2xx answer of at most `max_bytes` (inclusive);
// not_found for 404; failed for a transport failure, any other status (redirects included) or a
// body over the cap, declared or read.
std::expected<std::string, FetchFailure> fetch_list_file(const util::HttpClient& client, const std::string& url,
                                                         std::uint64_t max_bytes);

// The cache file's text: compact {"list":...,"signature":...}.
std::string saved_provider_list_text(std::string_view list, std::string_view signature);

struct SavedProviderList {
  std::string list;
  std::string signature;
};

// The cache file's two texts: an object with the strings "list" and "signature" (other members
// ignored), or an array of those two strings in that order. Nothing otherwise.
std::optional<SavedProviderList> read_saved_provider_list(std::string_view text);

// The set to start from: the built-in list, replaced by the verified cache file at `cache_path`
// (read only when smaller than 533,505 bytes) when its version is not lower.
SharedPatchSet load_provider_list(const std::optional<std::filesystem::path>& cache_path,
                                  const config::ProviderListSettings& settings, const Catalog& catalog);

class ProviderListState {
 public:
  ProviderListState(std::optional<std::filesystem::path> cache_path, SharedPatchSet current,
                    config::ProviderListSettings settings, const Catalog& catalog, util::Clock clock = {});
  ProviderListState(const ProviderListState&) = delete;
  ProviderListState& operator=(const ProviderListState&) = delete;

  // The effective entry of `spec` under the current set, downloading a new list first when one
  // is due. At most one download runs at a time, and the lock is never held across it: callers
  // that come meanwhile find the list not due and use the current set. Never fails.
  ProviderSpec refresh_provider_list(const util::HttpClient& client, const ProviderSpec& spec);

  SharedPatchSet current() const;
  const std::optional<std::filesystem::path>& cache_path() const { return m_cache_path; }

 private:
  // Installs a verified download when its version is not lower, and writes the cache file.
  void install(SharedPatchSet downloaded, std::string_view list, std::string_view signature);

  const std::optional<std::filesystem::path> m_cache_path;
  const config::ProviderListSettings m_settings;
  const Catalog& m_catalog;
  const util::Clock m_clock;

  mutable std::mutex m_mutex;  // held for the due check, an install and the effective entry
  std::optional<util::SteadyTime> m_last_attempt;
  bool m_last_attempt_ok = false;
  SharedPatchSet m_current;
};

}  // namespace tallyvane::additional
