#pragma once
// The value rules the local readers apply to other tools' JSON: integers are written without a
// fraction or an exponent, counts also without a sign.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tallyvane::local {

// A whole number without sign, fraction or exponent, as an unsigned 64-bit value.
inline std::optional<std::uint64_t> json_unsigned(const nlohmann::json* value) {
  if (value == nullptr || !value->is_number_unsigned()) return std::nullopt;
  return value->get<std::uint64_t>();
}

// A whole number without fraction or exponent that fits a signed 64-bit value.
inline std::optional<std::int64_t> json_signed(const nlohmann::json* value) {
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto magnitude = value->get<std::uint64_t>();
    if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
  }
  return value->get<std::int64_t>();
}

// A string of 1 to 256 bytes.
inline const std::string* json_short_text(const nlohmann::json* value) {
  if (value == nullptr || !value->is_string()) return nullptr;
  const auto& text = value->get_ref<const std::string&>();
  return text.empty() || text.size() > 256 ? nullptr : &text;
}

inline bool json_text_equals(const nlohmann::json* value, std::string_view text) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == text;
}

// a + b when neither the sum overflows nor reaches `ceiling`.
inline std::optional<std::uint64_t> sum_below(std::uint64_t a, std::uint64_t b, std::uint64_t ceiling) {
  if (a >= ceiling || b >= ceiling - a) return std::nullopt;
  return a + b;
}

}  // namespace tallyvane::local
