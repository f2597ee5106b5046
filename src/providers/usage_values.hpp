#pragma once
// The value rules every core usage mapper shares: which number forms count, how times are read,
// and each provider's fixed identity. A value that fails a rule is missing, never an error.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "core/core_provider.hpp"

namespace tallyvane::providers {

// A JSON number of any kind, or a string whose whole text is a decimal floating-point number
// (optional sign, digits, optional fraction and exponent; no white space), when finite and not
// below zero. Negative zero gives 0.
std::optional<double> usable_number(const nlohmann::json& value);
std::optional<double> usable_number(const nlohmann::json* value);

// A usable number above zero.
std::optional<double> positive_number(const nlohmann::json* value);

// A JSON number written without fraction or exponent that fits a signed 64-bit integer.
std::optional<std::int64_t> whole_number(const nlohmann::json* value);

// A JSON string holding an RFC 3339 date-time, as Unix milliseconds (the part below a
// millisecond dropped).
std::optional<std::int64_t> time_text_ms(const nlohmann::json* value);

// The decimal floating-point text rule of usable_number, before the finiteness and sign tests.
std::optional<double> parse_decimal_float(std::string_view text);

struct ProviderIdentity {
  std::string_view name;
  std::string_view color;
  std::string_view initials;
};

ProviderIdentity provider_identity(core::CoreProvider provider);

}  // namespace tallyvane::providers
