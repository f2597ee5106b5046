/*
 * Checks the repair of text that may not be valid UTF-8: valid characters pass unchanged and each
 * offending byte is replaced on its own.
 */
#include "util/utf8.hpp"

#include <gtest/gtest.h>

namespace tallyvane::util {
namespace {

TEST(ToValidUtf8, ReplacesEachByteOutsideAValidCharacter) {
  struct Case {
    std::string bytes;
    std::string expected;
  };
  // U+FFFD, the replacement character, in UTF-8.
  const std::string r = "\xEF\xBF\xBD";
  // A euro sign cut after two of its three bytes gives two replacements, not one, and the "x"
  // behind it survives.
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"caf\xE9", "caf" + r},
      {"\xE2\x82x", r + r + "x"},
      {"\xC0\xAF", r + r},          // overlong forms are never valid
      {"\xED\xA0\x80", r + r + r},  // surrogates
      {"\x80\xBF", r + r},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(to_valid_utf8(c.bytes), c.expected);
  }
}

}  // namespace
}  // namespace tallyvane::util
