/*
 * Turns untyped JSON into checked values for the vendor mappers. The path readers return
 * references into the answer, or to one shared null, so chained lookups need no checks between
 * steps. Number, label and time readers then test a single value and return an empty optional when
 * it does not fit. The share functions compute a used percentage from such values, and make_metric
 * and make_amount pass emptiness on, so one missing input drops just the entry built from it.
 * Apart from the constant null there is no shared state.
 */
#include "additional/mappers/readers.hpp"

#include <algorithm>
#include <cmath>

#include "providers/usage_values.hpp"
#include "util/calendar.hpp"
#include "util/json_read.hpp"
#include "util/utf8.hpp"

namespace tallyvane::mappers {
namespace {

// A single static null gives the readers something to refer to that outlives the call; returning a
// local one would leave a dangling reference.
const Json& null_value() {
  static const Json k_null;
  return k_null;
}

const Json& or_null(const Json* value) { return value ? *value : null_value(); }

constexpr std::size_t k_max_label_bytes = 120;

}  // namespace

// The reference points into `responses` and holds only as long as that entry does.
const Json& response(const UsageResponses& responses, std::string_view key) {
  auto found = responses.find(key);
  return found == responses.end() ? null_value() : found->second;
}

const Json& member(const Json& value, std::string_view name) { return or_null(util::find_member(&value, name)); }

// Each step searches the value found by the one before, and the first miss ends the walk. An empty
// list of names returns `value` itself.
const Json& path(const Json& value, std::initializer_list<std::string_view> names) {
  const Json* at = &value;
  for (std::string_view name : names) {
    at = util::find_member(at, name);
    if (!at) return null_value();
  }
  return *at;
}

const Json& path(const UsageResponses& responses, std::string_view key, std::initializer_list<std::string_view> names) {
  return path(response(responses, key), names);
}

// Finiteness and range are not tested here, so a caller that needs them must check, as
// signed_amount does.
std::optional<double> json_number(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return providers::parse_decimal_float(value.get_ref<const std::string&>());
  return std::nullopt;
}

std::optional<double> safe_count(const Json& value) {
  auto number = providers::usable_number(value);
  if (number && *number <= k_max_safe_count) return number;
  return std::nullopt;
}

std::optional<double> signed_amount(const Json& value) {
  auto number = json_number(value);
  // The finiteness test cannot be left to the bound: a comparison with not-a-number is false, so
  // it would slip past the magnitude check.
  if (!number || !std::isfinite(*number) || std::fabs(*number) > k_max_safe_count) return std::nullopt;
  // Negative zero compares equal to 0 and is replaced by plain 0.0, so no "-0" reaches an amount.
  return *number == 0 ? 0.0 : *number;
}

std::optional<double> fraction(const Json& value) {
  auto number = signed_amount(value);
  // Both ends are allowed, so 0 (nothing left) and 1 (untouched) are valid.
  if (number && *number >= 0 && *number <= 1) return number;
  return std::nullopt;
}

std::optional<double> percentage(const Json& value) {
  auto number = signed_amount(value);
  if (number && *number >= 0 && *number <= 100) return number;
  return std::nullopt;
}

std::optional<std::int64_t> json_integer(const Json& value) { return providers::whole_number(&value); }

bool is_json_true(const Json& value) { return value.is_boolean() && value.get<bool>(); }

bool is_json_false(const Json& value) { return value.is_boolean() && !value.get<bool>(); }

bool is_json_text(const Json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

std::optional<std::string> json_label(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  // The limit counts bytes, not characters, so a label in a multi-byte script reaches it with
  // fewer characters.
  if (text.empty() || text.size() > k_max_label_bytes) return std::nullopt;
  std::size_t at = 0;
  while (at < text.size()) {
    // next_code_point moves `at` forward. Malformed UTF-8 or a control character such as a line
    // break rejects the whole label instead of being removed.
    auto c = util::next_code_point(text, at);
    if (!c || *c < 0x20 || (*c >= 0x7F && *c <= 0x9F)) return std::nullopt;
  }
  return text;
}

std::optional<std::string> json_currency_code(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  std::string code = value.get<std::string>();
  if (code.size() != 3) return std::nullopt;
  for (char& c : code) {
    // Lower case is folded by ASCII range, independent of locale, so "usd" and "USD" give the same
    // code and fall into the same total in map_fireworks_usage.
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (c < 'A' || c > 'Z') {
      return std::nullopt;
    }
  }
  return code;
}

std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  // The loop needs only the moved position, not the code point. Text shorter than `count` is
  // returned whole.
  for (std::size_t taken = 0; taken < count && at < text.size(); ++taken) util::next_code_point(text, at);
  return std::string(text.substr(0, at));
}

std::optional<Amount> make_amount(std::string_view label, std::optional<double> value, std::string_view unit,
                                  std::optional<std::string> currency) {
  if (!value) return std::nullopt;
  return Amount{std::string(label), *value, std::move(currency), std::string(unit)};
}

std::optional<Metric> make_metric(std::string_view label, std::optional<double> used_percent,
                                  std::optional<std::int64_t> reset_at) {
  if (!used_percent) return std::nullopt;
  return Metric{std::string(label), *used_percent, reset_at, std::nullopt};
}

namespace {

std::optional<double> finite(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

std::optional<double> share_of_limit(double used, double limit) {
  // Written as a negation so that not-a-number is refused along with 0 and negative limits.
  if (!(limit > 0)) return std::nullopt;
  return finite(used / limit * 100);
}

std::optional<double> share_from_remaining_percent(double remaining) { return finite((100 - remaining) / 100 * 100); }

std::optional<double> share_from_remaining_fraction(double remaining) {
  // The multiplication and division by 100 look redundant, but each step rounds, so simplifying
  // them can change the last bits.
  return finite((1 - remaining) * 100 / 100 * 100);
}

std::optional<double> share_from_used_percent(double reported) { return finite(reported / 100 * 100); }

std::optional<Metric> limit_metric(std::string_view label, const Json& object) {
  auto limit = safe_count(member(object, "limit"));
  if (!limit) return std::nullopt;
  std::optional<double> used = safe_count(member(object, "used"));
  if (!used) {
    // `remaining` is read only when `used` is not usable. A limit of 200 with 50 remaining gives
    // 150 used, or 75 percent; 230 remaining gives 0 used.
    if (auto remaining = safe_count(member(object, "remaining"))) used = std::max(*limit - *remaining, 0.0);
  }
  if (!used) return std::nullopt;
  std::optional<std::int64_t> reset = rfc3339_time(member(object, "resetTime"));
  // The second spelling is also tried when `resetTime` is present but unreadable.
  if (!reset) reset = rfc3339_time(member(object, "reset_time"));
  return make_metric(label, share_of_limit(*used, *limit), reset);
}

std::optional<std::int64_t> rfc3339_time(const Json& value) { return providers::time_text_ms(&value); }

std::optional<std::int64_t> whole_seconds_time(const Json& value) {
  auto seconds = safe_count(value);
  if (!seconds || std::trunc(*seconds) != *seconds) return std::nullopt;
  // The product fits: the largest safe count times 1000 is about 9.007e18, below the signed 64-bit
  // maximum of about 9.223e18.
  return static_cast<std::int64_t>(*seconds) * 1000;
}

std::optional<std::int64_t> epoch_ms_integer(const Json& value) {
  constexpr std::int64_t k_earliest = 1'000'000'000'000;
  constexpr std::int64_t k_latest = 9'007'199'254'740'991;
  auto millis = json_integer(value);
  if (millis && *millis >= k_earliest && *millis <= k_latest) return millis;
  return std::nullopt;
}

}  // namespace tallyvane::mappers
