#pragma once
// Calendar dates, RFC 3339 instants and the local zone seam. Everything here is proleptic
// Gregorian arithmetic on whole days; only `system_utc_offset_at` asks the system.
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/http_date.hpp"

namespace tallyvane::util {

struct CalendarDate {
  std::int32_t year = 1970;
  std::uint8_t month = 1;  // 1..12
  std::uint8_t day = 1;    // 1..31

  friend auto operator<=>(const CalendarDate&, const CalendarDate&) = default;
};

bool is_valid_date(std::int64_t year, unsigned month, unsigned day);

// Days since 1970-01-01 (negative before it).
inline std::int64_t days_from_civil(CalendarDate date) { return days_from_civil(date.year, date.month, date.day); }
CalendarDate civil_from_days(std::int64_t days);

// "YYYY-MM-DD", exactly: four-digit year, two-digit month and day, a valid date.
std::optional<CalendarDate> parse_date_text(std::string_view text);
// "YYYY-MM-DD" for years 0..9999; other years get a sign and at least four digits ("-0001-12-31").
std::string format_date_text(CalendarDate date);

// An RFC 3339 date-time, the whole text: YYYY-MM-DD, "T", "t" or a blank, hh:mm:ss with an optional
// fraction, then "Z", "z" or ±hh:mm. Milliseconds since the Unix epoch (UTC), the part below a
// millisecond dropped (towards the past). Second 60 (a leap second) counts as the next minute's 0.
std::optional<std::int64_t> parse_rfc3339_ms(std::string_view text);

// The local zone seam: the UTC offset in seconds (east positive) in force at an instant.
using UtcOffsetLookup = std::function<std::int32_t(std::int64_t unix_seconds)>;

// localtime_r's offset; 0 for an instant the system cannot convert (far outside years 0..9999).
std::int32_t system_utc_offset_at(std::int64_t unix_seconds);

// The local calendar date at an instant given in Unix milliseconds.
CalendarDate local_date_at(std::int64_t unix_ms, const UtcOffsetLookup& utc_offset_at);

}  // namespace tallyvane::util
