/*
 * Decodes UTF-8 one code point at a time. The validity check and the repairing copy both loop over
 * this decoder, and since it moves the position on failure too, neither loop can stall.
 */
#include "util/utf8.hpp"

namespace tallyvane::util {

// `position` must be below `text.size()`, as the lead byte is read unchecked; both loops below
// test this first.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& position) {
  const std::size_t start = position;
  ++position;
  const auto lead = static_cast<unsigned char>(text[start]);
  if (lead < 0x80) return lead;

  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  // Must come before the loop, which reads up to `length` bytes without a check of its own.
  if (text.size() - start < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[start + i]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (next & 0x3F);
  }
  // `minimum` catches overlong forms: C0 AF decodes to 0x2F, below 0x80, so it is refused.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  position = start + length;
  return value;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t position = 0;
  while (position < text.size()) {
    if (!next_code_point(text, position)) return false;
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t position = 0;
  while (position < bytes.size()) {
    const std::size_t start = position;
    if (next_code_point(bytes, position)) {
      out.append(bytes.substr(start, position - start));
    } else {
      out.append("\xEF\xBF\xBD");
    }
  }
  return out;
}

}  // namespace tallyvane::util
