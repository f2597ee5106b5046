/*
 * Assembles the shared provider state at startup: first the HTTP client, then the two stores, then
 * the object that owns them all. Only the client can make setup fail.
 */
#include "core/providers_setup.hpp"

#include "config/product_info.hpp"

namespace tallyvane::core {

util::HttpClientSettings build_provider_client() {
  util::HttpClientSettings settings;
  settings.user_agent = std::string(config::product::k_name) + "/" + std::string(config::product::k_version);
  settings.total_timeout = std::chrono::seconds(15);
  return settings;
}

std::expected<util::HttpClient, std::string> build_client_with_fallback(util::HttpClientSettings settings,
                                                                        std::string_view failure_prefix,
                                                                        const HttpClientBuilder& build) {
  if (auto client = build(settings)) return std::move(*client);
  // The settings were taken by value, so the switch affects this second attempt alone and not the
  // caller's copy.
  settings.use_system_ca_folder = false;
  auto second = build(settings);
  if (!second) return std::unexpected(std::string(failure_prefix) + second.error());
  return std::move(*second);
}

std::expected<std::unique_ptr<ProvidersState>, std::string> setup_providers_state(ProvidersSetup setup) {
  auto client = build_client_with_fallback(std::move(setup.client_settings), k_provider_networking_failure,
                                           setup.build_client);
  // Returning here, before either store is loaded, leaves their files untouched when no client can
  // be built.
  if (!client) return std::unexpected(std::move(client.error()));

  std::optional<std::filesystem::path> cooldown_path;
  // With no data folder the path stays empty, and the cooldowns then live in memory only.
  if (setup.data_folder) cooldown_path = *setup.data_folder / k_cooldown_file_name;
  CooldownStore cooldowns = load_cooldowns(std::move(cooldown_path), setup.clock);
  SnapshotStore snapshots = load_snapshot_store(setup.data_folder, setup.clock.unix_ms(), setup.clock);

  // The clock is moved only now because both loads above still needed it; moving it earlier would
  // hand them a moved-from clock.
  return std::make_unique<ProvidersState>(std::move(*client), std::move(setup.hooks), std::move(cooldowns),
                                          std::move(snapshots), std::move(setup.clock), std::move(setup.hosts));
}

}  // namespace tallyvane::core
