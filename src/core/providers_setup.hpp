#pragma once
// What the setup hook does for the core providers, in this order: build the provider HTTP
// client (once more without the system CA folder when that fails), load the cooldowns and the
// snapshot cache (pruning and, where needed, rewriting their files), and make ProvidersState.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/hosts.hpp"
#include "core/providers_state.hpp"
#include "util/clock.hpp"
#include "util/http_client.hpp"

namespace tallyvane::core {

inline constexpr std::string_view k_cooldown_file_name = "usage-cooldowns-v2.json";

using HttpClientBuilder = std::function<std::expected<util::HttpClient, std::string>(const util::HttpClientSettings&)>;

// The provider client's settings: user agent "Tallyvane/<version>", 15 s for the whole exchange,
// no redirects (the client never follows them), the system proxy and trust store.
util::HttpClientSettings build_provider_client();

// Builds a client from `settings`; when that fails, once more without the system CA folder (the
// first error is dropped). Both failing: `failure_prefix` followed by the second error. The
// additional providers' client is made the same way with its own prefix.
std::expected<util::HttpClient, std::string> build_client_with_fallback(
    util::HttpClientSettings settings, std::string_view failure_prefix,
    const HttpClientBuilder& build = util::HttpClient::build);

inline constexpr std::string_view k_provider_networking_failure = "Provider networking could not be initialized: ";

struct ProvidersSetup {
  std::optional<std::filesystem::path> data_folder;  // none: cooldowns and snapshots in memory only
  ReaderHooks hooks;
  util::HttpClientSettings client_settings = build_provider_client();
  HttpClientBuilder build_client = util::HttpClient::build;
  util::Clock clock;
  config::HostSettings hosts = config::HostSettings::builtin();
};

// The only error is the fatal "Provider networking could not be initialized: " + reason.
std::expected<std::unique_ptr<ProvidersState>, std::string> setup_providers_state(ProvidersSetup setup);

}  // namespace tallyvane::core
