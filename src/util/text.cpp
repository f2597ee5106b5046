/*
 * Trims white space from UTF-8 text and parses unsigned decimal numbers. Trimming decodes one code
 * point at a time, forwards from the start, then backwards from the end. The result is a view into
 * the caller's text, which must outlive it.
 */
#include "util/text.hpp"

#include <charconv>

namespace tallyvane::util {
namespace {

// Length of the white-space code point starting at `at`, or 0.
std::size_t white_space_at(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return is_unicode_whitespace(lead) ? 1 : 0;
  // Two and three bytes suffice, as the highest white-space code point is U+3000. Other lead
  // bytes, stray continuation bytes included, give 0.
  std::size_t length = lead >= 0xe0 && lead < 0xf0 ? 3 : lead >= 0xc0 && lead < 0xe0 ? 2 : 0;
  if (length == 0 || at + length > text.size()) return 0;
  // The lead's payload bits come first, then six per continuation byte: e3 80 80 gives 0x3, 0xc0,
  // then 0x3000.
  char32_t c = lead & (length == 2 ? 0x1f : 0x0f);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xc0) != 0x80) return 0;
    c = (c << 6) | (byte(at + i) & 0x3f);
  }
  return is_unicode_whitespace(c) ? length : 0;
}

// Start of the code point that ends just before `end` (at most 3 bytes back), or `end` itself.
std::size_t code_point_start_before(std::string_view text, std::size_t end) {
  // Needs `end` above 0, or the subtraction wraps.
  std::size_t start = end - 1;
  while (start > 0 && end - start < 3 && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80) --start;
  return start;
}

}  // namespace

bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = white_space_at(text, begin);
    if (length == 0) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = code_point_start_before(text, end);
    // The code point must reach exactly to `end`: for a space followed by a stray 0x80, the length
    // 1 differs from the distance 2, so trimming stops.
    if (start < begin || white_space_at(text, start) != end - start) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) {
  // from_chars accepts no plus sign. A second one fails the digit test below.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace tallyvane::util
