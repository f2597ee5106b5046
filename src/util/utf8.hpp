#pragma once
// Strict UTF-8 decoding: overlong forms, surrogates and values past U+10FFFF are invalid.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tallyvane::util {

// Decodes the code point that starts at `position` and moves `position` past it. An invalid or
// truncated sequence gives std::nullopt and moves `position` by one byte.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& position);

bool is_valid_utf8(std::string_view text);

// `bytes` as valid UTF-8: every byte that does not belong to a valid character becomes U+FFFD;
// valid text comes back unchanged.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace tallyvane::util
