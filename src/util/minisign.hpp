#pragma once
// Checking minisign signatures with libsodium's Ed25519. Two signature forms exist: "ED", the
// signature of the message's BLAKE2b-512 digest (what minisign writes by default), and the
// legacy "Ed", the signature of the message itself. Either way a second, global signature covers
// the first one together with the trusted comment, so the comment cannot be swapped either.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tallyvane::util {

using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

enum class MinisignForm { prehashed, legacy };

struct MinisignSignature {
  MinisignForm form = MinisignForm::prehashed;
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// The text of a public-key file ("untrusted comment: ..." and then the Base64 key line), or the
// key line alone. The error says what did not read.
std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text);

// The text of a signature file: the untrusted comment line, the Base64 signature line, the
// trusted comment line and the Base64 global signature line.
std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text);

// Succeeds only when the signature was made by this key over exactly these bytes and its global
// signature covers its trusted comment.
std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                                                 std::string_view message);

}  // namespace tallyvane::util
