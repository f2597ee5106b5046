#pragma once
// Credential fingerprints for tests: 32 bytes of one value.
#include <cstdint>

#include "core/credential_digest.hpp"

namespace tallyvane::testing {

inline core::CredentialFingerprint fingerprint_of(std::uint8_t seed) {
  core::CredentialFingerprint bytes{};
  bytes.fill(seed);
  return bytes;
}

}  // namespace tallyvane::testing
