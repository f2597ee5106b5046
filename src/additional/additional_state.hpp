#pragma once
// The one process-wide record of the additional providers: their HTTP client, cooldowns, reading
// cache, per-provider locks and the permits that bound how many lookups run at once. Built once
// by the setup hook, before any command runs; handed to the commands as their `service`.
//
// Locks: a provider's lock (provider_lock) is taken first and held by a command until it has
// replied; the cooldown store and the reading cache are each locked for one operation only,
// never across a network wait and never both at once.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>

#include "additional/provider_lock.hpp"
#include "additional/reading_cache.hpp"
#include "config/hosts.hpp"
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

struct AdditionalState {
  AdditionalState(util::HttpClient client, core::CooldownStore cooldown_store, config::HostSettings host_settings,
                  util::Clock state_clock = {})
      : http(std::move(client)),
        cooldowns(std::move(cooldown_store)),
        hosts(std::move(host_settings)),
        clock(std::move(state_clock)) {}
  AdditionalState(const AdditionalState&) = delete;
  AdditionalState& operator=(const AdditionalState&) = delete;

  const util::HttpClient http;  // thread-safe, shared
  util::Synchronized<core::CooldownStore> cooldowns;  // additional-cooldowns-v1.json
  ReadingCache readings;
  ProviderLockRegistry provider_locks;
  std::counting_semaphore<k_api_lookup_permits> api_lookup_permits{k_api_lookup_permits};
  std::counting_semaphore<k_local_reader_permits> local_reader_permits{k_local_reader_permits};
  const config::HostSettings hosts;
  const util::Clock clock;
};

struct AdditionalSetup {
  std::optional<std::filesystem::path> data_folder;  // none: cooldowns in memory only
  util::HttpClientSettings client_settings = core::build_provider_client();
  core::HttpClientBuilder build_client = util::HttpClient::build;
  config::HostSettings hosts = config::HostSettings::builtin();
  util::Clock clock;
};

// Builds the client (once more without the system CA folder when that fails) and loads the
// cooldowns, pruning and where needed rewriting their file. The only error is the fatal
// "Additional provider networking could not be initialized: " + reason.
std::expected<std::unique_ptr<AdditionalState>, std::string> setup_additional_state(AdditionalSetup setup);

}  // namespace tallyvane::additional
