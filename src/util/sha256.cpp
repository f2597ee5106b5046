/*
 * Computes SHA-256 digests through libsodium, whole or piece by piece, and writes bytes as
 * hexadecimal. The one-shot functions drive the incremental class from start to finish.
 */
#include "util/sha256.hpp"

namespace tallyvane::util {

Sha256::Sha256() { crypto_hash_sha256_init(&m_state); }

Sha256& Sha256::update(std::string_view bytes) {
  crypto_hash_sha256_update(&m_state, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return *this;
}

// Ends the computation: the state is spent, so no update or second finish may follow.
Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  crypto_hash_sha256_final(&m_state, digest.data());
  return digest;
}

Sha256Digest sha256(std::string_view bytes) { return Sha256().update(bytes).finish(); }

std::string to_hex(const std::uint8_t* bytes, std::size_t size) {
  static constexpr char k_digits[] = "0123456789abcdef";
  std::string hex(size * 2, '0');
  for (std::size_t i = 0; i < size; ++i) {
    // High four bits first: 0xaf becomes "af".
    hex[2 * i] = k_digits[bytes[i] >> 4];
    hex[2 * i + 1] = k_digits[bytes[i] & 0x0f];
  }
  return hex;
}

std::string sha256_hex(std::string_view bytes) {
  auto digest = sha256(bytes);
  return to_hex(digest.data(), digest.size());
}

}  // namespace tallyvane::util
