#pragma once
// What the cooldown and snapshot files keep in place of a credential's fingerprint: the SHA-256
// of its 32 bytes, never the bytes themselves.
#include <string>
#include <string_view>

#include "core/credential.hpp"
#include "util/sha256.hpp"

namespace tallyvane::core {

inline util::Sha256Digest fingerprint_digest(const CredentialFingerprint& fingerprint) {
  return util::sha256(std::string_view(reinterpret_cast<const char*>(fingerprint.data()), fingerprint.size()));
}

// The digest as 64 lower-case hexadecimal digits (the cooldown files' form).
inline std::string fingerprint_digest_hex(const CredentialFingerprint& fingerprint) {
  const util::Sha256Digest digest = fingerprint_digest(fingerprint);
  return util::to_hex(digest.data(), digest.size());
}

}  // namespace tallyvane::core
