#pragma once
// Small text helpers shared by readers of outside input.
#include <cstdint>
#include <optional>
#include <string_view>

namespace tallyvane::util {

// Whether the code point is one of the Unicode White_Space characters.
bool is_unicode_whitespace(char32_t c);

// Removes Unicode White_Space code points (UTF-8 encoded) from both ends. Bytes that are not
// valid UTF-8 are never removed.
std::string_view trim_unicode_whitespace(std::string_view text);

// A decimal unsigned 64-bit number: an optional single leading "+", then one or more ASCII
// digits and nothing else. Out of range: none.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text);

}  // namespace tallyvane::util
