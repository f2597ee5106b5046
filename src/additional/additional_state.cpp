/*
 * Assembles the shared state of the additional providers from a setup record, filling in the
 * program's own readers where the caller gave none. The provider list is loaded first, then the
 * HTTP client is built, then cooldowns are read, and all are moved into one heap object whose
 * address stays fixed.
 */
#include "additional/additional_state.hpp"

#include "additional/local/local_dispatch.hpp"
#include "additional/mappers/usage_mappers.hpp"

namespace tallyvane::additional {

AdditionalReaders program_readers(const util::Clock& clock) {
  AdditionalReaders readers;
  // The clock is captured by copy, because the mapper outlives this call and the caller's clock.
  readers.map_usage = [clock](std::string_view provider_id, const UsageResponses& responses) {
    return mappers::map_provider_usage(provider_id, responses, clock);
  };
  readers.read_local = [](AdditionalState& state, const ProviderSpec& spec) {
    return local::read_local_provider(state, spec);
  };
  return readers;
}

std::expected<std::unique_ptr<AdditionalState>, std::string> setup_additional_state(AdditionalSetup setup) {
  std::optional<std::filesystem::path> list_path;
  std::optional<std::filesystem::path> cooldown_path;
  if (setup.data_folder) {
    list_path = *setup.data_folder / k_provider_list_file_name;
    cooldown_path = *setup.data_folder / k_additional_cooldown_file_name;
  }
  SharedPatchSet list = load_provider_list(list_path, setup.list_settings, *setup.catalog);
  AdditionalReaders program = program_readers(setup.clock);
  // Each reader is filled in separately, so a test can replace one and keep the other.
  if (!setup.readers.map_usage) setup.readers.map_usage = std::move(program.map_usage);
  if (!setup.readers.read_local) setup.readers.read_local = std::move(program.read_local);

  auto client = core::build_client_with_fallback(std::move(setup.client_settings), k_additional_networking_failure,
                                                 setup.build_client);
  if (!client) return std::unexpected(std::move(client.error()));

  // Loaded after the client, so a networking failure returns before the cooldown file is touched.
  core::CooldownStore cooldowns = core::load_cooldowns(std::move(cooldown_path), setup.clock);
  return std::make_unique<AdditionalState>(std::move(*client), std::move(cooldowns), *setup.catalog,
                                           std::move(list_path), std::move(list), std::move(setup.list_settings),
                                           std::move(setup.readers), std::move(setup.clock));
}

}  // namespace tallyvane::additional
