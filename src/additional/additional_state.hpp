#pragma once
// The one process-wide record of the additional providers: their HTTP client, the provider list
// in force, cooldowns, reading cache, per-provider locks and the permits that bound how many
// lookups run at once. Built once by the setup hook, before any command runs; handed to the
// commands as their `service`.
//
// Locks: a provider's lock (provider_lock) is taken first and held by a command until it has
// replied; the cooldown store and the reading cache are each locked for one operation only,
// never across a network wait and never both at once; the provider list's lock is not held while
// the list downloads.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>
#include <utility>

#include "additional/catalog.hpp"
#include "additional/provider_list_state.hpp"
#include "additional/provider_lock.hpp"
#include "additional/reading_cache.hpp"
#include "additional/usage_responses.hpp"
#include "config/hosts.hpp"
#include "config/provider_list_settings.hpp"
#include "core/cooldown_store.hpp"
#include "core/providers_setup.hpp"
#include "util/clock.hpp"
#include "util/http_client.hpp"
#include "util/synchronized.hpp"

namespace tallyvane::additional {

inline constexpr std::string_view k_additional_cooldown_file_name = "additional-cooldowns-v1.json";
inline constexpr std::string_view k_additional_networking_failure =
    "Additional provider networking could not be initialized: ";
inline constexpr std::ptrdiff_t k_api_lookup_permits = 4;
inline constexpr std::ptrdiff_t k_local_reader_permits = 2;

// One permit of a semaphore, given back when destroyed.
template <std::ptrdiff_t N>
class Permit {
 public:
  // Waits for a permit until `deadline`; nothing when none came free in time.
  static std::optional<Permit> acquire(std::counting_semaphore<N>& permits,
                                       std::chrono::steady_clock::time_point deadline) {
    if (!permits.try_acquire_until(deadline)) return std::nullopt;
    return Permit(permits);
  }
  Permit(Permit&& other) noexcept : m_permits(std::exchange(other.m_permits, nullptr)) {}
  Permit& operator=(Permit&&) = delete;
  Permit(const Permit&) = delete;
  ~Permit() {
    if (m_permits) m_permits->release();
  }

 private:
  explicit Permit(std::counting_semaphore<N>& permits) : m_permits(&permits) {}
  std::counting_semaphore<N>* m_permits;
};

struct AdditionalState;

// Provider id and the answers of its requests to the mapped usage (at least one metric or
// amount), or the sentence that says why nothing could be shown.
using UsageMapper = std::function<std::expected<MappedUsage, std::string>(std::string_view provider_id,
                                                                          const UsageResponses& responses)>;

// Reads a provider whose source is "local" or "cli": a reading, or an error with the code
// "unavailable". Takes one of the state's local reader permits for its work.
using LocalReader =
    std::function<std::expected<AdditionalSnapshot, ProviderError>(AdditionalState& state, const ProviderSpec& spec)>;

// What turns answers and local sources into readings: the vendor usage mappers and the local and
// command-line readers. Tests put their own in.
struct AdditionalReaders {
  UsageMapper map_usage;
  LocalReader read_local;
};

// The mapper table (reading the current time from `clock`), and the local reader dispatch.
AdditionalReaders program_readers(const util::Clock& clock);

struct AdditionalState {
  AdditionalState(util::HttpClient client, core::CooldownStore cooldown_store, const Catalog& provider_catalog,
                  std::optional<std::filesystem::path> list_cache_path, SharedPatchSet list,
                  config::ProviderListSettings list_settings, AdditionalReaders source_readers,
                  util::Clock state_clock = {})
      : http(std::move(client)),
        catalog(provider_catalog),
        provider_list(std::move(list_cache_path), std::move(list), std::move(list_settings), provider_catalog,
                      state_clock),
        cooldowns(std::move(cooldown_store)),
        readers(std::move(source_readers)),
        clock(std::move(state_clock)) {}
  AdditionalState(const AdditionalState&) = delete;
  AdditionalState& operator=(const AdditionalState&) = delete;

  const util::HttpClient http;  // thread-safe, shared
  const Catalog& catalog;       // lives as long as the process
  ProviderListState provider_list;
  util::Synchronized<core::CooldownStore> cooldowns;  // additional-cooldowns-v1.json
  ReadingCache readings;
  ProviderLockRegistry provider_locks;
  std::counting_semaphore<k_api_lookup_permits> api_lookup_permits{k_api_lookup_permits};
  std::counting_semaphore<k_local_reader_permits> local_reader_permits{k_local_reader_permits};
  const AdditionalReaders readers;
  const util::Clock clock;
};

struct AdditionalSetup {
  std::optional<std::filesystem::path> data_folder;  // none: built-in list only, cooldowns in memory
  util::HttpClientSettings client_settings = core::build_provider_client();
  core::HttpClientBuilder build_client = util::HttpClient::build;
  const Catalog* catalog = &builtin_catalog();
  config::ProviderListSettings list_settings = config::builtin_provider_list_settings(config::HostSettings::builtin());
  AdditionalReaders readers;  // a reader left empty: the program's own (program_readers)
  util::Clock clock;
};

// In this order: the provider list (the built-in one, or the verified cache file of the data
// folder when its version is not lower), the client (once more without the system CA folder when
// that fails), the cooldowns (pruned, their file rewritten where needed). The only error is the
// fatal "Additional provider networking could not be initialized: " + reason.
std::expected<std::unique_ptr<AdditionalState>, std::string> setup_additional_state(AdditionalSetup setup);

}  // namespace tallyvane::additional
