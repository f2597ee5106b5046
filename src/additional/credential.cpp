/*
 * Turns entered credential text into a bare token or one fixed error, and hashes a token together
 * with a second string into a fingerprint.
 */
#include "additional/credential.hpp"

#include <array>
#include <cstdint>

namespace tallyvane::additional {
namespace {

// UTF-8 forms of the Unicode White_Space characters.
constexpr std::array<std::string_view, 25> k_white_space = {
    "\t", "\n", "\v", "\f", "\r", " ",
    "\xC2\x85",       // U+0085
    "\xC2\xA0",       // U+00A0
    "\xE1\x9A\x80",   // U+1680
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
    "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",  // U+2000..U+200A
    "\xE2\x80\xA8",   // U+2028
    "\xE2\x80\xA9",   // U+2029
    "\xE2\x80\xAF",   // U+202F
    "\xE2\x81\x9F",   // U+205F
    "\xE3\x80\x80",   // U+3000
};

bool strip_one(std::string_view& text, bool at_end) {
  for (std::string_view space : k_white_space) {
    if (at_end ? text.ends_with(space) : text.starts_with(space)) {
      at_end ? text.remove_suffix(space.size()) : text.remove_prefix(space.size());
      return true;
    }
  }
  return false;
}

// A match at the end is always a whole character: every form starts with a byte that cannot
// continue a multi-byte sequence.
std::string_view trim_white_space(std::string_view text) {
  // Each pass removes one whole character, so both loops end at the first other character or on an
  // empty view.
  while (strip_one(text, false)) {
  }
  while (strip_one(text, true)) {
  }
  return text;
}

}  // namespace

std::expected<std::string, std::string> normalize_provider_credential(std::string_view text) {
  text = trim_white_space(text);
  // The match is case-sensitive and takes exactly one space; a second space stays in the text and
  // fails the byte check below.
  if (text.starts_with("Bearer ")) text.remove_prefix(7);
  bool valid = !text.empty() && text.size() <= k_max_credential_bytes;
  for (std::size_t i = 0; valid && i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Printable ASCII without the space: inner white space, control characters and multi-byte
    // UTF-8 are all refused.
    valid = byte >= 0x21 && byte <= 0x7E;
  }
  if (!valid) return std::unexpected(std::string(k_invalid_credential_message));
  return std::string(text);
}

// The token's length is hashed first, so the boundary between the two strings counts: without it,
// "ab" with "c" and "a" with "bc" would both hash "abc".
CredentialFingerprint credential_fingerprint(std::string_view token, std::string_view second) {
  std::array<char, 8> length{};
  auto size = static_cast<std::uint64_t>(token.size());
  // Filled from the last byte back, which gives big-endian order: a size of 258 becomes six zero
  // bytes, then 1 and 2.
  for (std::size_t i = length.size(); i-- > 0; size >>= 8) length[i] = static_cast<char>(size & 0xFF);
  util::Sha256 digest;
  digest.update(std::string_view(length.data(), length.size())).update(token).update(second);
  return digest.finish();
}

}  // namespace tallyvane::additional
