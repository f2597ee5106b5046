#pragma once
// A stand-in for the system keyring: seals by a reversible scramble behind a marker, counts
// calls, and can be told to fail.
#include <optional>
#include <string>

#include "platform/data_protection.hpp"

namespace tallyvane::credentials::testing {

class FakeProtection : public platform::DataProtection {
 public:
  std::optional<platform::ProtectionError> failure;
  int calls = 0;

  std::expected<std::string, platform::ProtectionError> protect(std::string_view plain) override {
    ++calls;
    if (failure) return std::unexpected(*failure);
    return std::string(k_marker) + scramble(plain);
  }

  std::expected<std::string, platform::ProtectionError> unprotect(std::string_view sealed) override {
    ++calls;
    if (failure) return std::unexpected(*failure);
    if (!sealed.starts_with(k_marker)) return std::unexpected(platform::ProtectionError::failed);
    return scramble(sealed.substr(k_marker.size()));
  }

 private:
  static constexpr std::string_view k_marker = "sealed:";
  static std::string scramble(std::string_view bytes) {
    std::string out(bytes);
    for (char& c : out) c = static_cast<char>(c ^ 0x5A);
    return out;
  }
};

}  // namespace tallyvane::credentials::testing
