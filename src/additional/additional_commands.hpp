#pragma once
// The page's three commands for one additional provider: connect (check a key, read once, and
// for API providers save the key after the page stored its settings), refresh (a current reading,
// from the reading cache when it may be reused) and forget (remove the key, the cached reading and
// the cooldown after the page stored its settings). Each holds the provider's lock for its whole
// work; blocking, run on a pool thread.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "additional/additional_state.hpp"
#include "credentials/connection_change.hpp"
#include "credentials/token_files.hpp"
#include "platform/command_result.hpp"

namespace tallyvane::additional {

// How long a command waits for the provider's lock: longer than a connect that holds it through
// its read and its exchange with the page.
inline constexpr std::chrono::seconds k_provider_lock_wait{180};

inline constexpr std::string_view k_credential_unreadable = "The saved provider credential could not be read.";
inline constexpr std::string_view k_credential_not_saved = "The provider credential could not be saved.";
inline constexpr std::string_view k_credential_not_removed = "The saved provider credential could not be removed.";
inline constexpr std::string_view k_credential_changed = "The provider credential changed during refresh. Try again.";

struct AdditionalCommandServices {
  AdditionalState& state;
  const credentials::CredentialStore& store;
  credentials::ConnectionChanges& changes;
};

// The saved credential "external-<id>", cleaned; or the store's sentence.
std::expected<std::string, std::string> read_provider_credential(const credentials::CredentialStore& store,
                                                                 std::string_view provider_id);

// Resolves with the reading; rejects with a provider-error object.
platform::CommandResult connect_additional_provider(const AdditionalCommandServices& services,
                                                    std::string_view provider_id,
                                                    std::string_view token,
                                                    const std::optional<credentials::ChannelSender>& ready,
                                                    std::optional<std::string_view> generation);

// Resolves with the reading; rejects with a provider-error object.
platform::CommandResult refresh_additional_provider(const AdditionalCommandServices& services,
                                                    std::string_view provider_id,
                                                    bool force_refresh);

// Resolves with null; rejects with a sentence.
platform::CommandResult forget_additional_provider(const AdditionalCommandServices& services,
                                                   std::string_view provider_id,
                                                   const std::optional<credentials::ChannelSender>& ready);

}  // namespace tallyvane::additional
