/*
 * Checks two text helpers: trimming Unicode white space from both ends, and reading an unsigned
 * 64-bit decimal number strictly.
 */
#include <gtest/gtest.h>

#include "util/text.hpp"

namespace tallyvane::util {
namespace {

TEST(TrimUnicodeWhitespace, RemovesEveryWhiteSpaceClassAtBothEndsOnly) {
  struct Case {
    const char* text;
    const char* trimmed;
  };
  // Literals are split after an escape because a hex escape would swallow following digits. The
  // zero-width space (e2 80 8b) is not white space and stays, as do stray bytes such as a lone c2.
  for (auto [text, trimmed] : {Case{"  120\t", "120"}, Case{"\n\r\v\f12", "12"}, Case{"\xc2\xa0" "12\xc2\x85", "12"},
                               Case{"\xe3\x80\x80" "a b\xe2\x80\xa8", "a b"}, Case{"\xe2\x80\x8b" "1", "\xe2\x80\x8b" "1"},
                               Case{"   ", ""}, Case{"", ""}, Case{"x\xc2", "x\xc2"}, Case{"\xa0x", "\xa0x"}}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(trim_unicode_whitespace(text), trimmed);
  }
}

TEST(ParseDecimalU64, AcceptsOptionalPlusAndDigitsWithin64Bits) {
  EXPECT_EQ(parse_decimal_u64("120"), 120u);
  EXPECT_EQ(parse_decimal_u64("+60"), 60u);
  // Leading zeros do not count towards the size: this is 2^64 - 1, the largest value, while 2^64
  // is refused below.
  EXPECT_EQ(parse_decimal_u64("0018446744073709551615"), 18446744073709551615u);
  for (const char* bad : {"", "+", "++1", "-5", "1.5", "18446744073709551616", " 1", "1e3", "0x10"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_decimal_u64(bad));
  }
}

}  // namespace
}  // namespace tallyvane::util
