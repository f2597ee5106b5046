/*
 * Covers cleaning a pasted provider token and hashing it into a fingerprint. Cleaning trims the
 * ends, removes one prefix and then accepts or refuses what is left; the hash puts the token's
 * length in front of its bytes.
 */
#include <gtest/gtest.h>

#include "core/credential.hpp"

namespace tallyvane::core {
namespace {

TEST(NormalizeProviderCredential, TrimsWhiteSpaceAndOneBearerPrefix) {
  struct Case {
    std::string input;
    std::string cleaned;
  };
  for (const auto& [input, cleaned] : {
           Case{"sk-abc", "sk-abc"},
           Case{"  sk-abc \r\n", "sk-abc"},
           Case{"Bearer sk-abc", "sk-abc"},
           Case{"\t Bearer sk-abc  ", "sk-abc"},
           Case{"\xC2\xA0\xE3\x80\x80sk-abc\xE2\x80\xA8\xC2\x85", "sk-abc"},  // no-break, ideographic, line sep.
           Case{"Bearer ", "Bearer"},  // trimmed before the prefix is looked for
           Case{"Bearer Bearer", "Bearer"},
           Case{std::string(k_max_credential_bytes, '~'), std::string(k_max_credential_bytes, '~')},
       }) {
    SCOPED_TRACE(input.substr(0, 40));
    EXPECT_EQ(normalize_provider_credential(input), cleaned);
  }
}

TEST(NormalizeProviderCredential, RefusesEmptyLongSpacedOrNonAsciiText) {
  for (const std::string& input : {
           std::string(""),
           std::string(" \t\n"),
           std::string("bearer sk-abc"),   // lower case prefix leaves a space
           std::string("Bearer  sk-abc"),  // nothing is trimmed after the prefix
           std::string("sk abc"),
           std::string("sk\tabc"),
           std::string("sk\x7F"),
           std::string("sk\x01"),
           std::string("cl\xC3\xA9"),
           std::string("sk\xFF"),
           std::string(k_max_credential_bytes + 1, 'a'),
       }) {
    // Only the first 40 bytes go into the trace, so the longest input does not flood a failure
    // message.
    SCOPED_TRACE(input.substr(0, 40));
    EXPECT_EQ(normalize_provider_credential(input).error(), k_invalid_credential_message);
  }
}

TEST(CredentialFingerprint, HashesLengthTokenAndSecondValue) {
  using namespace std::string_view_literals;
  // The length is eight bytes, highest first. The sv suffix keeps the zero bytes, and the literal
  // is split so that the hex escape does not swallow the letters abc.
  EXPECT_EQ(credential_fingerprint("abc"), util::sha256("\0\0\0\0\0\0\0\x03" "abc"sv));
  EXPECT_EQ(credential_fingerprint("abc", "x"), util::sha256("\0\0\0\0\0\0\0\x03" "abcx"sv));
  EXPECT_EQ(credential_fingerprint("abc", ""), credential_fingerprint("abc"));
  // 300 is 0x012C, or 1 * 256 + 44, which shows the byte order across two bytes.
  EXPECT_EQ(credential_fingerprint(std::string(300, 'k')),
            util::sha256(std::string("\0\0\0\0\0\0\x01\x2C"sv) + std::string(300, 'k')));
  // The length in front keeps token and second value apart.
  EXPECT_NE(credential_fingerprint("ab", "c"), credential_fingerprint("abc"));
  EXPECT_NE(credential_fingerprint("abc"), credential_fingerprint("abd"));
}

}  // namespace
}  // namespace tallyvane::core
