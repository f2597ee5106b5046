#pragma once
// RFC 2822 date-times, which cover the IMF-fixdate form of HTTP dates ("Sun, 06 Nov 1994
// 08:49:37 GMT") as well as numeric zone offsets.
#include <cstdint>
#include <optional>
#include <string_view>

namespace tallyvane::util {

// Milliseconds since the Unix epoch, or none when the text is not an RFC 2822 date-time.
// Accepted: an optional day name (which must match the date) followed by ",", the day, a month
// name, the year (two- and three-digit years read as the RFC's obsolete forms), hh:mm with
// optional :ss, and a zone: +hhmm / -hhmm, UT, UTC, GMT, the US zone names or a military letter
// (read as +0000). Names are case-insensitive; white space between parts may be any run of
// blanks. Comments in parentheses are not supported.
std::optional<std::int64_t> parse_rfc2822_date_ms(std::string_view text);

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12, day 1..31 not checked).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);

}  // namespace tallyvane::util
