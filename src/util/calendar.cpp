/*
 * Converts between calendar dates, day counts since 1970-01-01 and Unix milliseconds. Text is read
 * at fixed positions and its digits, separators and ranges are checked before any arithmetic.
 * Timestamps are reduced to UTC through their own offset, while local dates add the offset that a
 * lookup gives for that instant.
 */
#include "util/calendar.hpp"

#include <time.h>

#include <array>
#include <cstdio>

namespace tallyvane::util {
namespace {

// Plain division rounds towards zero, which would put times just before 1970 on the wrong day: -1
// / 1000 is 0, but this gives -1.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

bool is_leap_year(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Reads exactly `count` ASCII digits at `pos`.
std::optional<unsigned> digits_at(std::string_view text, std::size_t pos, std::size_t count) {
  if (pos + count > text.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

// YYYY-MM-DD at the start of `text` (nothing checked after it).
std::optional<CalendarDate> date_prefix(std::string_view text) {
  auto year = digits_at(text, 0, 4);
  auto month = digits_at(text, 5, 2);
  auto day = digits_at(text, 8, 2);
  // The day's digits were found at positions 8 and 9, so the text is long enough for both
  // separator tests.
  if (!year || !month || !day || text[4] != '-' || text[7] != '-') return std::nullopt;
  if (!is_valid_date(*year, *month, *day)) return std::nullopt;
  return CalendarDate{static_cast<std::int32_t>(*year), static_cast<std::uint8_t>(*month),
                      static_cast<std::uint8_t>(*day)};
}

}  // namespace

bool is_valid_date(std::int64_t year, unsigned month, unsigned day) {
  static constexpr std::array<unsigned, 12> k_days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  unsigned last = k_days[month - 1] + ((month == 2 && is_leap_year(year)) ? 1 : 0);
  return day <= last;
}

// The inverse of days_from_civil (Howard Hinnant's public-domain algorithm).
CalendarDate civil_from_days(std::int64_t days) {
  // Days are counted from 0000-03-01, so a leap day falls at the end of its year, and split into
  // eras of 400 years. Day 0 becomes 719468: era 4, year 369 of it, day 306, which is 1 January;
  // months 1 and 2 add one to the year, giving 1970.
  std::int64_t z = days + 719468;
  std::int64_t era = floor_div(z, 146097);
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return CalendarDate{static_cast<std::int32_t>(year), static_cast<std::uint8_t>(month),
                      static_cast<std::uint8_t>(day)};
}

std::optional<CalendarDate> parse_date_text(std::string_view text) {
  if (text.size() != 10) return std::nullopt;
  return date_prefix(text);
}

std::string format_date_text(CalendarDate date) {
  char out[32];
  // A year outside 0 to 9999 gets a sign and at least four digits, such as +12345 or -0005.
  int n = (date.year >= 0 && date.year <= 9999)
              ? std::snprintf(out, sizeof out, "%04d-%02u-%02u", static_cast<int>(date.year),
                              unsigned{date.month}, unsigned{date.day})
              : std::snprintf(out, sizeof out, "%+05d-%02u-%02u", static_cast<int>(date.year),
                              unsigned{date.month}, unsigned{date.day});
  return std::string(out, static_cast<std::size_t>(n));
}

std::optional<std::int64_t> parse_rfc3339_ms(std::string_view text) {
  // YYYY-MM-DDThh:mm:ss is 19 bytes; the shortest zone ("Z") makes 20.
  if (text.size() < 20) return std::nullopt;
  auto date = date_prefix(text);
  char separator = text[10];
  if (!date || (separator != 'T' && separator != 't' && separator != ' ')) return std::nullopt;
  auto hour = digits_at(text, 11, 2);
  auto minute = digits_at(text, 14, 2);
  auto second = digits_at(text, 17, 2);
  if (!hour || !minute || !second || text[13] != ':' || text[16] != ':') return std::nullopt;
  // Second 60 is let through for leap seconds and runs on into the next minute: 23:59:60 equals
  // 00:00:00 of the following day.
  if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;

  std::size_t pos = 19;
  std::int64_t millis = 0;
  if (text[pos] == '.') {
    std::size_t first = ++pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits after the third are skipped, not rounded, and short fractions are filled up below:
      // .1239 gives 123 and .5 gives 500.
      if (pos - first < 3) millis = millis * 10 + (text[pos] - '0');
      ++pos;
    }
    std::size_t count = pos - first;
    if (count == 0) return std::nullopt;
    for (std::size_t i = count; i < 3; ++i) millis *= 10;
  }
  if (pos >= text.size()) return std::nullopt;

  std::int64_t offset_seconds = 0;
  char zone = text[pos];
  if (zone == 'Z' || zone == 'z') {
    if (pos + 1 != text.size()) return std::nullopt;
  } else if (zone == '+' || zone == '-') {
    // The zone must be exactly six characters, such as +02:00, and end the text; this also keeps
    // the index of the colon in range.
    if (pos + 6 != text.size() || text[pos + 3] != ':') return std::nullopt;
    auto offset_hour = digits_at(text, pos + 1, 2);
    auto offset_minute = digits_at(text, pos + 4, 2);
    if (!offset_hour || !offset_minute || *offset_hour > 23 || *offset_minute > 59) return std::nullopt;
    offset_seconds = (std::int64_t{*offset_hour} * 3600 + *offset_minute * 60) * (zone == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }

  // The offset is subtracted to reach UTC: 12:00 at +02:00 is 10:00.
  std::int64_t seconds = days_from_civil(*date) * 86400 + std::int64_t{*hour} * 3600 + *minute * 60 + *second -
                         offset_seconds;
  return seconds * 1000 + millis;
}

std::int32_t system_utc_offset_at(std::int64_t unix_seconds) {
  time_t when = static_cast<time_t>(unix_seconds);
  struct tm local{};
  // A time the system cannot convert is treated as UTC.
  if (::localtime_r(&when, &local) == nullptr) return 0;
  return static_cast<std::int32_t>(local.tm_gmtoff);
}

CalendarDate local_date_at(std::int64_t unix_ms, const UtcOffsetLookup& utc_offset_at) {
  // Both steps round down: -1 ms becomes second -1 and, with offset 0, day -1, which is
  // 1969-12-31.
  std::int64_t seconds = floor_div(unix_ms, 1000);
  return civil_from_days(floor_div(seconds + utc_offset_at(seconds), 86400));
}

}  // namespace tallyvane::util
