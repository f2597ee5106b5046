#pragma once
#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tallyvane::util {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::string_view bytes);
// Lower-case hexadecimal, 64 characters.
std::string sha256_hex(std::string_view bytes);
std::string to_hex(const std::uint8_t* bytes, std::size_t size);

// Incremental digest for data that arrives in pieces.
class Sha256 {
 public:
  Sha256();
  Sha256& update(std::string_view bytes);
  Sha256Digest finish();

 private:
  crypto_hash_sha256_state m_state{};
};

}  // namespace tallyvane::util
