#pragma once
// The readers through which every vendor usage mapper takes values from an answer: member paths
// that read a missing step as null, the number forms and their range tests, labels, currency
// codes, usage shares, reset times and limit windows. A value that fails its test is missing;
// nothing here invents a value or fails in another way.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "additional/reading.hpp"
#include "additional/usage_responses.hpp"
#include "core/metric.hpp"

namespace tallyvane::mappers {

using Json = nlohmann::json;
using additional::Amount;
using additional::MappedUsage;
using additional::UsageResponses;
using core::Metric;

// 2^53 - 1: the largest count a double holds exactly, and the bound of every count and amount.
inline constexpr double k_max_safe_count = 9'007'199'254'740'991.0;

// --- Paths. A missing answer, a missing member, or a step on a value that is not an object
// gives JSON null. Names are compared exactly.

const Json& response(const UsageResponses& responses, std::string_view key);
const Json& member(const Json& value, std::string_view name);
const Json& path(const Json& value, std::initializer_list<std::string_view> names);
// The answer under `key`, then the member chain `names` inside it.
const Json& path(const UsageResponses& responses, std::string_view key, std::initializer_list<std::string_view> names);

// --- Numbers. A JSON number by value, or a JSON string whose whole text is a decimal
// floating-point number (optional sign, digits with an optional point, optional exponent; the
// words for infinity and not-a-number parse and then fail every test below). Anything else,
// white space, units, separators or percent signs included, is not a number.
std::optional<double> json_number(const Json& value);

// A number that is finite, at least 0 and at most 2^53 - 1. Negative zero reads as 0.
std::optional<double> safe_count(const Json& value);
// A finite number whose magnitude is at most 2^53 - 1; negative values pass.
std::optional<double> signed_amount(const Json& value);
// A finite number within 0..1.
std::optional<double> fraction(const Json& value);
// A finite number within 0..100.
std::optional<double> percentage(const Json& value);
// A JSON integer (unsigned or signed; no floating number, no text) that fits a signed 64-bit
// integer.
std::optional<std::int64_t> json_integer(const Json& value);

// --- Exact values: the JSON value itself, never a conversion (the text "true" is not true).
bool is_json_true(const Json& value);
bool is_json_false(const Json& value);
// A JSON string whose bytes are exactly `text`.
bool is_json_text(const Json& value, std::string_view text);

// --- Texts.
// A JSON string of 1 to 120 bytes of valid UTF-8 in which no character lies below U+0020 or in
// U+007F..U+009F, unchanged (not trimmed).
std::optional<std::string> json_label(const Json& value);
// A JSON string of exactly three ASCII letters, in upper case.
std::optional<std::string> json_currency_code(const Json& value);
// The first `count` characters (Unicode scalar values) of valid UTF-8 text.
std::string first_characters(std::string_view text, std::size_t count);

// --- Amounts and metrics.
// None without a value; otherwise the amount as given (the value is not tested here).
std::optional<Amount> make_amount(std::string_view label, std::optional<double> value, std::string_view unit,
                                  std::optional<std::string> currency);

template <typename T>
void add_if(std::vector<T>& list, std::optional<T> item) {
  if (item) list.push_back(std::move(*item));
}

// A window with no period; `used_percent` none gives none.
std::optional<Metric> make_metric(std::string_view label, std::optional<double> used_percent,
                                  std::optional<std::int64_t> reset_at);

// The four ways a used share is formed, each evaluated in this exact order in double precision
// (the order decides the last bits) and none when the result is not finite. None is clamped.
// used / limit * 100, and none unless limit > 0.
std::optional<double> share_of_limit(double used, double limit);
// (100 - remaining) / 100 * 100.
std::optional<double> share_from_remaining_percent(double remaining);
// (1 - remaining) * 100 / 100 * 100.
std::optional<double> share_from_remaining_fraction(double remaining);
// reported / 100 * 100.
std::optional<double> share_from_used_percent(double reported);

// The window of an object with `limit` and `used` or `remaining`: limit a safe count above 0;
// used the `used` member when a safe count, else limit - `remaining` (not below 0) when that is a
// safe count; reset from `resetTime`, else `reset_time`, as RFC 3339 text.
std::optional<Metric> limit_metric(std::string_view label, const Json& object);

// --- Reset times, in Unix milliseconds.
// A JSON string holding an RFC 3339 date-time; the part below a millisecond dropped.
std::optional<std::int64_t> rfc3339_time(const Json& value);
// A safe count without a fractional part, read as Unix seconds.
std::optional<std::int64_t> whole_seconds_time(const Json& value);
// A JSON integer (no floating number, no text) from 10^12 to 2^53 - 1, taken unchanged as Unix
// milliseconds; a smaller integer is more likely seconds and gives none.
std::optional<std::int64_t> epoch_ms_integer(const Json& value);

}  // namespace tallyvane::mappers
