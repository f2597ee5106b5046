#pragma once
// Every text the credential store and the connection-change exchange hand back. The page
// translates them by their exact English words: change one here only together with the page's
// translation table.
#include <string_view>

namespace tallyvane::credentials::messages {

// Storage
inline constexpr std::string_view k_storage_unavailable = "Secure token storage is unavailable.";
inline constexpr std::string_view k_no_saved_token = "No saved account token. Add one in Connections.";
inline constexpr std::string_view k_token_unreadable = "Saved token could not be read.";
inline constexpr std::string_view k_token_invalid = "Saved token is invalid. Replace it in Connections.";
// Said when the system keyring could not seal or open the data: the keyring is unreachable or
// locked, or the data was sealed with a key this keyring does not hold.
inline constexpr std::string_view k_protection_failed =
    "The system keyring could not secure or unlock the account token. Reconnect in Connections.";
inline constexpr std::string_view k_key_protection_failed =
    "The system keyring could not secure or unlock the provider key. Reconnect in Connections.";
// Said when there is no keyring to seal with (none on the bus, or locked), before the credential
// leaves the machine: in the words of the kind of credential.
inline constexpr std::string_view k_no_keyring_for_keys =
    "No Secret Service keyring is available, so Tallyvane cannot save keys. Install or unlock GNOME Keyring, "
    "KWallet or KeePassXC.";
inline constexpr std::string_view k_no_keyring_for_tokens =
    "No Secret Service keyring is available, so Tallyvane cannot save account tokens. Install or unlock GNOME "
    "Keyring, KWallet or KeePassXC.";
inline constexpr std::string_view k_token_too_large = "Token is too large.";
inline constexpr std::string_view k_storage_not_created = "Secure token storage could not be created.";
inline constexpr std::string_view k_token_not_saved = "The encrypted token could not be saved.";
inline constexpr std::string_view k_token_not_removed = "The saved token could not be removed.";

// Saved connections
inline constexpr std::string_view k_saved_token_unopened = "Saved token could not be opened. Replace it in Connections.";
inline constexpr std::string_view k_saved_token_other_provider =
    "Saved token belongs to another provider. Reconnect in Connections.";
inline constexpr std::string_view k_claude_not_saved = "Claude subscription tokens are not supported.";
inline constexpr std::string_view k_provider_credential_unopened = "Saved provider credential could not be opened.";
inline constexpr std::string_view k_credential_other_provider = "Saved credential belongs to another provider.";
inline constexpr std::string_view k_provider_credential_unsecured = "Provider credential could not be secured.";
inline constexpr std::string_view k_unknown_additional_provider = "Unknown additional provider";
inline constexpr std::string_view k_unknown_saved_connection = "Unknown saved connection.";
inline constexpr std::string_view k_provider_under_review = "This provider's read-only integration is still under review.";
inline constexpr std::string_view k_no_saved_credential = "This connection does not use a saved credential.";
inline constexpr std::string_view k_saved_token_job_failed = "The saved account token could not be read.";

// Account-token commands and refreshes
inline constexpr std::string_view k_claude_token_connection_refused =
    "Claude subscription tokens are not supported. Its local history connection is optional.";
inline constexpr std::string_view k_token_not_saved_job = "The account token could not be saved.";
inline constexpr std::string_view k_token_not_removed_job = "The account token could not be removed.";
inline constexpr std::string_view k_token_not_secured = "Account token could not be secured.";
// This system has no keychain to unlock; the text names the one system that has.
inline constexpr std::string_view k_keychain_macos_only = "Keychain access is only available on macOS.";
inline constexpr std::string_view k_keychain_incomplete = "Keychain access could not complete. Try again in Connections.";

// Supplied tokens
inline constexpr std::string_view k_claude_token_refused =
    "Claude subscription tokens are not supported. Use its optional local history connection.";
inline constexpr std::string_view k_token_malformed = "Enter a valid account access token without spaces or line breaks.";
inline constexpr std::string_view k_api_key_given = "Enter an account access token, not an API key.";
inline constexpr std::string_view k_account_id_needed =
    "This Codex token needs a ChatGPT account ID. Enter the account ID with its OAuth access token.";
inline constexpr std::string_view k_account_id_invalid = "The ChatGPT account ID is not valid.";

// The one failure of the connection-change exchange; the page branches on it.
inline constexpr std::string_view k_connection_settings_unavailable = "connection_settings_unavailable";

}  // namespace tallyvane::credentials::messages
