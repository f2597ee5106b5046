/*
 * Pins both digest entry points to published SHA-256 values and Base64 to exact text in two
 * alphabets, with inputs the decoder must refuse.
 */
#include <gtest/gtest.h>

#include "util/base64.hpp"
#include "util/sha256.hpp"

namespace tallyvane::util {
namespace {

TEST(Sha256, MatchesKnownVectorsWholeAndInPieces) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  auto digest = Sha256().update("a").update("bc").finish();
  EXPECT_EQ(to_hex(digest.data(), digest.size()), sha256_hex("abc"));
}

TEST(Base64, RoundTripsAndRejectsWhatItsAlphabetDoesNotAllow) {
  // In groups of six bits, fb ff reads 111110 111111 1111(00), or 62, 63 and 60, so one input
  // shows both characters that differ between the alphabets and the single pad.
  EXPECT_EQ(base64_encode("\xfb\xff", Base64Alphabet::standard_padded), "+/8=");
  EXPECT_EQ(base64_encode("\xfb\xff", Base64Alphabet::url_unpadded), "-_8");
  EXPECT_EQ(base64_decode("-_8", Base64Alphabet::url_unpadded).value(), "\xfb\xff");
  struct Case {
    const char* text;
    Base64Alphabet alphabet;
  };
  // '9' is 61, whose last two bits are not zero although two bytes leave them unused.
  for (auto [text, alphabet] : {Case{"+/8", Base64Alphabet::url_unpadded}, Case{"-_8=", Base64Alphabet::url_unpadded},
                                Case{"+/8", Base64Alphabet::standard_padded}, Case{"+/8= ", Base64Alphabet::standard_padded},
                                Case{"+/9=", Base64Alphabet::standard_padded}}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(base64_decode(text, alphabet));
  }
}

}  // namespace
}  // namespace tallyvane::util
