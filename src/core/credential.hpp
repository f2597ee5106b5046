#pragma once
// Checking a typed provider key and naming a credential by digest. The credential store, the
// account-token connections and the additional providers all use these two.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "util/sha256.hpp"

namespace tallyvane::core {

// SHA-256 naming one credential; caches and cooldowns keep this, never the credential.
using CredentialFingerprint = util::Sha256Digest;

inline constexpr std::size_t k_max_credential_bytes = 16384;
inline constexpr std::string_view k_invalid_credential_message =
    "Enter a valid provider API key or access token without whitespace.";

// Trims Unicode white space at both ends, drops one leading "Bearer " (exact case), and accepts
// the rest when it is 1 to 16,384 bytes of printable ASCII without spaces. Error: the message
// above.
std::expected<std::string, std::string> normalize_provider_credential(std::string_view text);

// SHA-256 over the token's byte length (unsigned 64-bit, big-endian), the token's bytes and then
// the second value's bytes (no length, no separator). An empty second value equals none.
CredentialFingerprint credential_fingerprint(std::string_view token, std::string_view second = {});

}  // namespace tallyvane::core
