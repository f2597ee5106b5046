#pragma once
#include <expected>
#include <variant>
#include <string>
#include <string_view>

namespace tallyvane::util {

enum class Base64Alphabet {
  standard_padded,    // RFC 4648 section 4, "=" padding required
  standard_unpadded,  // RFC 4648 section 4, no padding allowed
  url_padded,         // RFC 4648 section 5, "=" padding required
  url_unpadded,       // RFC 4648 section 5, no padding allowed
};

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet = Base64Alphabet::standard_padded);

// Strict: any character outside the alphabet (white space included), wrong padding or
// non-zero trailing bits fail.
std::expected<std::string, std::monostate> base64_decode(std::string_view text,
                                                         Base64Alphabet alphabet = Base64Alphabet::standard_padded);

}  // namespace tallyvane::util
