/*
 * Checks a typed credential and names it by digest. Fingerprinting checks and trims nothing, so a
 * caller that wants two spellings of one key to match must normalize before it hashes.
 */
#include "core/credential.hpp"

#include <array>
#include <cstdint>

#include "util/text.hpp"

namespace tallyvane::core {

std::expected<std::string, std::string> normalize_provider_credential(std::string_view text) {
  text = util::trim_unicode_whitespace(text);
  if (text.starts_with("Bearer ")) text.remove_prefix(7);
  bool valid = !text.empty() && text.size() <= k_max_credential_bytes;
  for (std::size_t i = 0; valid && i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    valid = byte >= 0x21 && byte <= 0x7E;
  }
  if (!valid) return std::unexpected(std::string(k_invalid_credential_message));
  return std::string(text);
}

CredentialFingerprint credential_fingerprint(std::string_view token, std::string_view second) {
  std::array<char, 8> length{};
  auto size = static_cast<std::uint64_t>(token.size());
  // Filled from the last byte back: a 300-byte token gives six zero bytes, then 01 2C. The prefix
  // keeps "ab" with "c" apart from "a" with "bc".
  for (std::size_t i = length.size(); i-- > 0; size >>= 8) length[i] = static_cast<char>(size & 0xFF);
  util::Sha256 digest;
  digest.update(std::string_view(length.data(), length.size())).update(token).update(second);
  return digest.finish();
}

}  // namespace tallyvane::core
