#pragma once
// Connecting and forgetting a Codex or Cursor account token. A connect checks the token, reads
// its usage once, lets the page store its settings (the connection-change exchange) and only
// then saves the token; a forget goes through the same exchange before it deletes anything.
// Both hold the connection's lock ("token:codex", "token:cursor") throughout, the same lock the
// token refreshes take. Blocking; they run as pool tasks.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/core_provider.hpp"
#include "core/providers_state.hpp"
#include "credentials/connection_change.hpp"
#include "credentials/saved_connection_matches.hpp"
#include "credentials/stored_token.hpp"
#include "credentials/token_files.hpp"
#include "platform/command_result.hpp"

namespace tallyvane::refresh {

struct AccountTokenServices {
  core::ProvidersState& state;
  const credentials::CredentialStore& store;
  credentials::ConnectionChanges& changes;
};

// "token:codex" or "token:cursor"; none for Claude.
std::optional<std::string> token_connection_key(core::CoreProvider provider);

// The saved token through the state's reader, or its message; a reader that cannot run gives
// "The saved account token could not be read.".
std::expected<credentials::AccountToken, std::string> read_saved_token(const core::ReaderHooks& hooks,
                                                                       core::CoreProvider provider);

// Writes the record {provider, token, generation} to the connection's file.
std::expected<void, std::string> save_account_token_job(const credentials::CredentialStore& store,
                                                        core::CoreProvider provider,
                                                        const credentials::AccountToken& token,
                                                        const std::optional<std::string>& generation);

// Deletes the connection's file; a missing file counts as deleted.
std::expected<void, std::string> remove_account_token_job(const credentials::CredentialStore& store,
                                                          core::CoreProvider provider);

// Replies the connection's first reading, or rejects with a provider error.
platform::CommandResult connect_account_token(const AccountTokenServices& services, core::CoreProvider provider,
                                              std::string_view token, const std::optional<std::string>& account_id,
                                              const std::optional<std::string>& generation,
                                              const std::optional<credentials::ChannelSender>& ready);

// Replies null, or rejects with a message text.
platform::CommandResult forget_account_token(const AccountTokenServices& services, core::CoreProvider provider,
                                             const std::optional<credentials::ChannelSender>& ready);

// Always rejects on this system: with the resolver's message for an id it does not know, else
// with the keychain text (the keychain exists only on macOS).
platform::CommandResult unlock_saved_connection(const credentials::ProviderFinder& find_provider,
                                                std::string_view connection_id);

}  // namespace tallyvane::refresh
