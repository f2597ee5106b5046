#pragma once
// Sealing small secrets for the current user, so that files holding them are useless to
// anyone who copies them. The Linux implementation keeps one key in the Secret Service.
#include <expected>
#include <string>
#include <string_view>

namespace tallyvane::platform {

enum class ProtectionError {
  unavailable,  // the key store did not answer, is locked, or holds no usable key
  failed,       // the data could not be sealed, or is damaged or sealed with another key
};

class DataProtection {
 public:
  virtual ~DataProtection() = default;

  // Never asks the user anything (no unlock prompt).
  virtual std::expected<std::string, ProtectionError> protect(std::string_view plain) = 0;
  virtual std::expected<std::string, ProtectionError> unprotect(std::string_view sealed) = 0;
  // Whether protect() can seal now (its key is readable, or can be made), asked before a secret is
  // sent anywhere; creates nothing.
  virtual std::expected<void, ProtectionError> check_ready() = 0;
};

}  // namespace tallyvane::platform
