#pragma once
// Data protection backed by the Secret Service (GNOME Keyring, KWallet, KeePassXC, ...): one
// random 32-byte key kept there, data sealed with XChaCha20-Poly1305 under it.
#include <memory>
#include <string>

#include "platform/data_protection.hpp"

namespace tallyvane::platform {

// The key item's schema name and its one attribute, for tools that look for it.
std::string credential_key_schema_name();
inline constexpr const char* k_credential_key_attribute = "purpose";
inline constexpr const char* k_credential_key_purpose = "credential-key";

// The key is created only when the service answered and holds no key item at all; a locked or
// unreachable service gives ProtectionError::unavailable and creates nothing, so data sealed
// earlier is never orphaned by a second key.
std::unique_ptr<DataProtection> make_secret_service_protection();

}  // namespace tallyvane::platform
