#include "additional/additional_state.hpp"

namespace tallyvane::additional {

std::expected<std::unique_ptr<AdditionalState>, std::string> setup_additional_state(AdditionalSetup setup) {
  auto client = core::build_client_with_fallback(std::move(setup.client_settings), k_additional_networking_failure,
                                                 setup.build_client);
  if (!client) return std::unexpected(std::move(client.error()));

  std::optional<std::filesystem::path> cooldown_path;
  if (setup.data_folder) cooldown_path = *setup.data_folder / k_additional_cooldown_file_name;
  core::CooldownStore cooldowns = core::load_cooldowns(std::move(cooldown_path), setup.clock);
  return std::make_unique<AdditionalState>(std::move(*client), std::move(cooldowns), std::move(setup.hosts),
                                           std::move(setup.clock));
}

}  // namespace tallyvane::additional
