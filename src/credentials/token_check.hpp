#pragma once
// Checks of an account token the user typed in (or that was saved earlier): cleaning, refusing
// what is plainly not an account token, and finding the Codex account id. No I/O.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "config/token_settings.hpp"
#include "core/core_provider.hpp"
#include "credentials/stored_token.hpp"

namespace tallyvane::credentials {

// The cleaned token with its account id (Codex only), or the English message to show.
std::expected<AccountToken, std::string> normalize_account_token(
    core::CoreProvider provider, std::string_view token, std::optional<std::string_view> account_id,
    const config::TokenSettings& settings = config::default_token_settings());

// The account id given, else the one in the token's namespaced claim, else none.
std::optional<std::string> read_chatgpt_account_id(std::optional<std::string_view> account_id, std::string_view token,
                                                   const config::TokenSettings& settings = config::default_token_settings());

// At most 256 bytes of ASCII letters, digits, '-' and '_' (empty included).
bool check_account_id(std::string_view text);

}  // namespace tallyvane::credentials
