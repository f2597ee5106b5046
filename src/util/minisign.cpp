/*
 * Reads minisign key and signature texts into fixed-size structures and checks a message against
 * them. Both parsers split the text with lines_of and decode each Base64 line to an exact length,
 * so the later slicing stays within bounds. Parsing proves nothing about authenticity:
 * verify_minisign must still succeed before the message or the trusted comment is relied on. It
 * compares key ids, then checks the signature over the message, then the global signature over the
 * first signature and the comment.
 */
#include "util/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <optional>
#include <vector>

#include "util/base64.hpp"

namespace tallyvane::util {
namespace {

constexpr std::string_view k_untrusted_prefix = "untrusted comment: ";
constexpr std::string_view k_trusted_prefix = "trusted comment: ";
constexpr std::size_t k_max_lines = 8;
constexpr std::size_t k_max_line_bytes = 2048;
// Algorithm tag, key id and Ed25519 key: 42 bytes, which are 56 Base64 characters.
constexpr std::size_t k_key_bytes = 2 + 8 + 32;
// The same tag and key id, then a 64-byte Ed25519 signature: 74 bytes.
constexpr std::size_t k_signature_bytes = 2 + 8 + 64;

// The lines of the text without their "\n" or "\r\n"; a final line break adds no empty line.
std::optional<std::vector<std::string_view>> lines_of(std::string_view text) {
  // The views point into the caller's text, which must outlive them.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    // Checked before a line is added, so a ninth line fails the whole text, even if it is blank
    // and would be dropped at the end.
    if (lines.size() == k_max_lines) return std::nullopt;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() > k_max_line_bytes) return std::nullopt;
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// Gives the raw bytes as a string, or none unless there are exactly `size` of them.
std::optional<std::string> decode_line(std::string_view line, std::size_t size) {
  auto bytes = base64_decode(line);
  if (!bytes || bytes->size() != size) return std::nullopt;
  return std::move(*bytes);
}

// Copies N bytes without looking at the length, so the caller must pass at least N.
template <std::size_t N>
void copy_bytes(std::array<std::uint8_t, N>& target, std::string_view bytes) {
  std::memcpy(target.data(), bytes.data(), N);
}

bool sodium_ready() {
  // sodium_init gives 0 on success, 1 when already initialised and -1 on failure. The static runs
  // it once, even with several threads, and a failure is remembered.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

bool ed25519_verifies(const std::array<std::uint8_t, 64>& signature, const unsigned char* message, std::size_t size,
                      const std::array<std::uint8_t, 32>& key) {
  return crypto_sign_verify_detached(signature.data(), message, size, key.data()) == 0;
}

}  // namespace

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text) {
  auto lines = lines_of(text);
  if (!lines || lines->empty() || lines->size() > 2) return std::unexpected(std::string("the public key is not a minisign key"));
  if (lines->size() == 2 && !lines->front().starts_with(k_untrusted_prefix)) {
    return std::unexpected(std::string("the public key's comment line is missing"));
  }
  // The last line is the key line whether or not a comment precedes it.
  auto bytes = decode_line(lines->back(), k_key_bytes);
  // Keys carry the tag "Ed" for both signature forms; only signatures also use "ED".
  if (!bytes || !std::string_view(*bytes).starts_with("Ed")) {
    return std::unexpected(std::string("the public key is not a minisign Ed25519 key"));
  }
  MinisignPublicKey key;
  copy_bytes(key.key_id, std::string_view(*bytes).substr(2, 8));
  // The key starts after 2 + 8 bytes, and the 32 left of the 42 fill it exactly.
  copy_bytes(key.key, std::string_view(*bytes).substr(10));
  return key;
}

std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text) {
  auto lines = lines_of(text);
  if (!lines || lines->size() != 4) return std::unexpected(std::string("the signature is not a minisign signature"));
  const auto& line = *lines;
  if (!line[0].starts_with(k_untrusted_prefix) || !line[2].starts_with(k_trusted_prefix)) {
    return std::unexpected(std::string("the signature's comment lines are missing"));
  }
  auto bytes = decode_line(line[1], k_signature_bytes);
  if (!bytes) return std::unexpected(std::string("the signature line does not read"));
  MinisignSignature signature;
  // The tags differ only in the case of the second letter, so the comparison must stay
  // case-sensitive.
  const std::string_view algorithm = std::string_view(*bytes).substr(0, 2);
  if (algorithm == "ED") {
    signature.form = MinisignForm::prehashed;
  } else if (algorithm == "Ed") {
    signature.form = MinisignForm::legacy;
  } else {
    return std::unexpected(std::string("the signature uses an unknown algorithm"));
  }
  copy_bytes(signature.key_id, std::string_view(*bytes).substr(2, 8));
  copy_bytes(signature.signature, std::string_view(*bytes).substr(10));
  // Kept without prefix and line ending, because the global signature covers just this text.
  signature.trusted_comment = std::string(line[2].substr(k_trusted_prefix.size()));
  // The global signature has no tag or key id before its 64 bytes.
  auto global = decode_line(line[3], 64);
  if (!global) return std::unexpected(std::string("the global signature line does not read"));
  copy_bytes(signature.global_signature, *global);
  return signature;
}

std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                                                 std::string_view message) {
  if (!sodium_ready()) return std::unexpected(std::string("the signature check could not start"));
  // A matching id only shows that the right key was chosen; the checks below decide.
  if (signature.key_id != key.key_id) return std::unexpected(std::string("the signature was made with another key"));

  const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
  bool valid = false;
  if (signature.form == MinisignForm::prehashed) {
    // The maximum size is 64 bytes; with no key passed, this is the plain BLAKE2b-512 digest that
    // the prehashed form signs.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), bytes, message.size(), nullptr, 0);
    valid = ed25519_verifies(signature.signature, digest.data(), digest.size(), key.key);
  } else {
    valid = ed25519_verifies(signature.signature, bytes, message.size(), key.key);
  }
  if (!valid) return std::unexpected(std::string("the signature does not match"));

  // The signature's 64 raw bytes come first, then the comment: a 10-byte comment makes 74 bytes to
  // verify.
  std::vector<unsigned char> covered(signature.signature.begin(), signature.signature.end());
  covered.insert(covered.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (!ed25519_verifies(signature.global_signature, covered.data(), covered.size(), key.key)) {
    return std::unexpected(std::string("the signature's trusted comment does not match"));
  }
  return {};
}

}  // namespace tallyvane::util
