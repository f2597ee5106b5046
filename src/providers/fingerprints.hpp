#pragma once
// Digests that name a signed-in identity, so a reading, cooldown or saved snapshot is only ever
// used for the account it was made for. They are compared and stored, never shown.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/credential.hpp"

namespace tallyvane::providers {

using core::CredentialFingerprint;

inline constexpr std::string_view k_label_codex_account = "codex-account";
inline constexpr std::string_view k_label_codex_api_key = "codex-api-key";
inline constexpr std::string_view k_label_claude_account = "claude-account";
inline constexpr std::string_view k_label_jwt_subject = "jwt-subject";

// SHA-256 of the label, one zero byte, then the value.
CredentialFingerprint labelled_fingerprint(std::string_view label, std::string_view value);

// SHA-256 of the token's byte length (64-bit big-endian), then the token.
CredentialFingerprint token_fingerprint(std::string_view token);

// The `sub` claim of a JSON Web Token (1 to 512 bytes), or nothing. The signature is not checked:
// the subject only names an identity read from the user's own files.
std::optional<std::string> jwt_subject(std::string_view token);

// The identity of the Codex sign-in in `auth.json` of the folder, or nothing when the file cannot
// be read, is empty or is too large. Reads the file on the calling thread.
std::optional<CredentialFingerprint> fingerprint_codex_sign_in(const std::filesystem::path& folder);

}  // namespace tallyvane::providers
