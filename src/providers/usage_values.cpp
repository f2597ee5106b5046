/*
 * Reads numbers, times and identities for the usage mappers, giving nullopt for input that breaks
 * a rule. Number text goes through parse_decimal_float, which checks the grammar itself and leaves
 * only the conversion to from_chars. usable_number then drops non-finite and negative results, and
 * positive_number drops zero as well.
 */
#include "providers/usage_values.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "util/calendar.hpp"

namespace tallyvane::providers {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The second argument must already be in lower case, since only the first is folded. Folding
// covers ASCII letters and does not depend on the locale.
bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// Whether a number text that from_chars found out of range lies below the smallest float (it
// reads as zero) rather than above the largest (it is infinite): the power of ten of its first
// non-zero digit decides.
bool underflows(std::string_view number) {
  const std::size_t exponent_at = number.find_first_of("eE");
  const std::string_view mantissa = number.substr(0, exponent_at);
  const std::size_t point = mantissa.find('.');
  const std::string_view integer = mantissa.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view() : mantissa.substr(point + 1);
  std::int64_t first = 0;
  // The power of ten of the first non-zero digit: 250 gives 2, and 0.004 gives -3.
  if (std::size_t at = integer.find_first_not_of('0'); at != std::string_view::npos) {
    first = static_cast<std::int64_t>(integer.size() - 1 - at);
  } else if (std::size_t at = fraction.find_first_not_of('0'); at != std::string_view::npos) {
    first = -static_cast<std::int64_t>(at + 1);
  } else {
    // Every mantissa digit is zero, so the value is zero whatever the exponent says.
    return true;
  }
  std::int64_t exponent = 0;
  if (exponent_at != std::string_view::npos) {
    std::string_view digits = number.substr(exponent_at + 1);
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
    // The cap keeps a very long exponent from overflowing: from 1,000,000,000 the next step
    // reaches at most 10,000,000,009 before min cuts it back.
    for (char c : digits) exponent = std::min<std::int64_t>(exponent * 10 + (c - '0'), 1'000'000'000);
    if (negative) exponent = -exponent;
  }
  // Only texts already known to be out of range come here, so the sign is enough: 1e-400 gives 0 -
  // 400 and is too small, 0.001e400 gives -3 + 400 and is too large.
  return first + exponent < 0;
}

}  // namespace

std::optional<double> parse_decimal_float(std::string_view text) {
  bool negative = false;
  std::string_view body = text;
  // from_chars takes a leading minus but no plus, so the sign is removed here and applied at the
  // end. A second sign, as in "+-5", then fails the digit scan.
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  // These words are values at this level; usable_number drops them later as not finite.
  if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity"))
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (equals_ignoring_case(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

  // digits [. digits] [e [sign] digits], with at least one digit before the exponent.
  std::size_t at = 0;
  // Digits on both sides of the point are counted together, so "5." and ".5" pass the test below
  // while "." does not.
  std::size_t mantissa_digits = 0;
  while (at < body.size() && is_digit(body[at])) ++at, ++mantissa_digits;
  if (at < body.size() && body[at] == '.') {
    ++at;
    while (at < body.size() && is_digit(body[at])) ++at, ++mantissa_digits;
  }
  if (mantissa_digits == 0) return std::nullopt;
  if (at < body.size() && (body[at] == 'e' || body[at] == 'E')) {
    ++at;
    if (at < body.size() && (body[at] == '+' || body[at] == '-')) ++at;
    std::size_t exponent_digits = 0;
    while (at < body.size() && is_digit(body[at])) ++at, ++exponent_digits;
    // Refuses "1e" and "1e+", where from_chars alone would read the 1 and stop before the e.
    if (exponent_digits == 0) return std::nullopt;
  }
  if (at != body.size()) return std::nullopt;

  double value = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  // from_chars reports too large and too small with the same error and leaves value unchanged, so
  // the direction has to be read from the text.
  if (ec == std::errc::result_out_of_range) {
    value = underflows(body) ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (ec != std::errc() || end != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::optional<double> usable_number(const nlohmann::json& value) {
  double number = 0;
  if (value.is_number()) {
    number = value.get<double>();
  } else if (value.is_string()) {
    auto parsed = parse_decimal_float(value.get_ref<const std::string&>());
    if (!parsed) return std::nullopt;
    number = *parsed;
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(number) || number < 0) return std::nullopt;
  // Negative zero is not below zero and so gets past the test above; it compares equal to 0 and is
  // replaced by positive zero here.
  return number == 0 ? 0.0 : number;
}

std::optional<double> usable_number(const nlohmann::json* value) {
  return value ? usable_number(*value) : std::nullopt;
}

std::optional<double> positive_number(const nlohmann::json* value) {
  auto number = usable_number(value);
  if (number && *number > 0) return number;
  return std::nullopt;
}

std::optional<std::int64_t> whole_number(const nlohmann::json* value) {
  if (!value) return std::nullopt;
  // Tested first because is_number_integer is also true for unsigned values, and reading one above
  // the signed maximum as int64 would change it. 9223372036854775807 passes; 9223372036854775808
  // gives nullopt.
  if (value->is_number_unsigned()) {
    auto number = value->get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::int64_t> time_text_ms(const nlohmann::json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  return util::parse_rfc3339_ms(value->get_ref<const std::string&>());
}

ProviderIdentity provider_identity(core::CoreProvider provider) {
  switch (provider) {
    case core::CoreProvider::claude:
      return {"Claude", "#515157", "C"};
    case core::CoreProvider::codex:
      return {"Codex", "#85858c", "\u2318"};
    case core::CoreProvider::cursor:
      return {"Cursor", "#b8b8bf", "\u2197"};
  }
  // A value outside the enumerators gets Claude's identity. The switch has no default case, which
  // lets a compiler warn when an enumerator is not handled.
  return {"Claude", "#515157", "C"};
}

}  // namespace tallyvane::providers
