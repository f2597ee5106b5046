#pragma once
// Reading and writing the saved credential of one connection: the saved-token hook of the
// Codex and Cursor token connections, and the three jobs of an additional provider's key.
// Blocking; run on the task pool under the connection's own lock.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "config/token_settings.hpp"
#include "core/core_provider.hpp"
#include "credentials/stored_token.hpp"
#include "credentials/token_files.hpp"

namespace tallyvane::credentials {

inline constexpr std::string_view k_external_prefix = "external-";

// The kind of credential a connection name ("codex", "cursor", "external-<id>") saves.
CredentialKind credential_kind_of(std::string_view name);

// 1 to 48 characters, each a lower-case ASCII letter, an ASCII digit or '-'.
bool is_valid_provider_id(std::string_view id);

// The saved Codex or Cursor token, held to the same rules as a token typed in.
std::expected<AccountToken, std::string> read_saved_account_token(
    const CredentialStore& store, core::CoreProvider provider,
    const config::TokenSettings& settings = config::default_token_settings());

// Run once the page confirmed the change.
std::expected<void, std::string> save_provider_credential_job(const CredentialStore& store,
                                                              std::string_view provider_id,
                                                              std::string_view credential,
                                                              std::optional<std::string_view> generation);

// The cleaned credential text.
std::expected<std::string, std::string> open_provider_credential_job(const CredentialStore& store,
                                                                     std::string_view provider_id);

std::expected<void, std::string> remove_provider_credential_job(const CredentialStore& store,
                                                                std::string_view provider_id);

}  // namespace tallyvane::credentials
