/*
 * Checks conversions between timestamps, date texts, day numbers and local dates against fixed
 * expected values. Local dates are worked out from an instant and an offset lookup, first with
 * made-up lookups and then with the system's own, for which the last test changes the process's TZ
 * and puts it back.
 */
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "util/calendar.hpp"

namespace tallyvane::util {
namespace {

TEST(Rfc3339, AcceptsTheDateTimeFormsAndDropsSubMilliseconds) {
  struct Case {
    const char* text;
    std::int64_t ms;
  };
  // Offsets are subtracted: 02:30 at +02:30 is midnight UTC. Fraction digits past the third are
  // cut, not rounded, even before 1970: 23:59:59.9995 gives -1000 + 999 = -1.
  for (auto [text, ms] : {
           Case{"1970-01-01T00:00:00Z", 0},
           Case{"2026-01-01T00:00:00.9999Z", 1767225600999},
           Case{"2026-01-01t00:00:00z", 1767225600000},
           Case{"2026-01-01 00:00:00.5Z", 1767225600500},
           Case{"2026-01-01T02:30:00+02:30", 1767225600000},
           Case{"2025-12-31T23:00:00-01:00", 1767225600000},
           Case{"2026-01-01T00:00:00.123456789123-00:00", 1767225600123},
           Case{"2016-12-31T23:59:60Z", 1483228800000},  // a leap second reads as the next minute
           Case{"2024-02-29T00:00:00Z", 1709164800000},
           Case{"1969-12-31T23:59:59.9995Z", -1},
           Case{"0000-01-01T00:00:00Z", -62167219200000},
       }) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_rfc3339_ms(text), ms);
  }
}

TEST(Rfc3339, RefusesAnythingElse) {
  // Among the rules tested here, seconds and a zone are required, a decimal point needs a digit
  // after it, and second 61 is refused although 60 is accepted above.
  for (const char* text : {"", "2026-01-01", "2026-01-01T00:00:00", "2026-01-01T00:00Z", "2026-01-01T00:00:00.Z",
                           "2026-01-01X00:00:00Z", "2026-01-01\t00:00:00Z", "2026-01-01T00:00:00Z ",
                           " 2026-01-01T00:00:00Z", "2026-01-01T00:00:00+0100", "2026-01-01T00:00:00+01",
                           "2026-01-01T24:00:00Z", "2026-01-01T00:60:00Z", "2026-01-01T00:00:61Z",
                           "2026-13-01T00:00:00Z", "2025-02-29T00:00:00Z", "2026-04-31T00:00:00Z",
                           "2026-01-01T00:00:00+24:00", "2026-01-01T00:00:00+01:60", "26-01-01T00:00:00Z",
                           "2026-1-01T00:00:00Z", "+2026-01-01T00:00:00Z", "2026-01-01T00:00:00UTC"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_rfc3339_ms(text));
  }
}

TEST(CalendarDate, DayNumbersRoundTripAndTextIsStrict) {
  // The first and last numbers are 0000-01-01 and 9999-12-31; 59 and 60 are 1 and 2 March 1970,
  // just past a 28-day February.
  for (std::int64_t days : {-719528LL, -1LL, 0LL, 59LL, 60LL, 20527LL, 2932896LL}) {
    SCOPED_TRACE(days);
    EXPECT_EQ(days_from_civil(civil_from_days(days)), days);
  }
  EXPECT_EQ(civil_from_days(0), (CalendarDate{1970, 1, 1}));
  EXPECT_EQ(civil_from_days(-1), (CalendarDate{1969, 12, 31}));
  EXPECT_EQ(parse_date_text("2024-02-29"), (CalendarDate{2024, 2, 29}));
  for (const char* bad : {"2023-02-29", "1900-02-29", "2026-00-10", "2026-1-10", "2026-01-10 ", "2026/01/10"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_date_text(bad));
  }
  EXPECT_EQ(format_date_text({2026, 3, 5}), "2026-03-05");
  // Years below zero or longer than four digits are written with a sign.
  EXPECT_EQ(format_date_text({-1, 12, 31}), "-0001-12-31");
  EXPECT_EQ(format_date_text({10000, 1, 1}), "+10000-01-01");
}

TEST(LocalDate, UsesTheOffsetInForceAtTheInstant) {
  // An offset that changes at 2026-03-29T01:00:00Z, as a daylight-saving switch does.
  const std::int64_t switch_at = *parse_rfc3339_ms("2026-03-29T01:00:00Z") / 1000;
  UtcOffsetLookup zone = [&](std::int64_t seconds) { return seconds < switch_at ? -3600 : 7200; };
  // 00:30 less one hour is 23:30 on the 28th, and 22:30 plus two hours is 00:30 on the 30th; using
  // either offset for both instants would get one date wrong.
  EXPECT_EQ(local_date_at(*parse_rfc3339_ms("2026-03-29T00:30:00Z"), zone), (CalendarDate{2026, 3, 28}));
  EXPECT_EQ(local_date_at(*parse_rfc3339_ms("2026-03-29T22:30:00Z"), zone), (CalendarDate{2026, 3, 30}));
  UtcOffsetLookup utc = [](std::int64_t) { return 0; };
  // One millisecond before the epoch belongs to second -1; a division that cuts toward zero would
  // give second 0 and 1 January 1970.
  EXPECT_EQ(local_date_at(-1, utc), (CalendarDate{1969, 12, 31}));
}

TEST(SystemUtcOffset, FollowsDaylightSavingOfTheProcessZone) {
  const char* before = ::getenv("TZ");
  // Copied because setenv may invalidate the pointer that getenv returned.
  std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  // A POSIX rule, so the test needs no zone database: CET, CEST from the last Sunday of March.
  ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  ::tzset();
  EXPECT_EQ(system_utc_offset_at(*parse_rfc3339_ms("2026-01-15T12:00:00Z") / 1000), 3600);
  EXPECT_EQ(system_utc_offset_at(*parse_rfc3339_ms("2026-07-15T12:00:00Z") / 1000), 7200);
  EXPECT_EQ(local_date_at(*parse_rfc3339_ms("2026-07-15T22:30:00Z"), system_utc_offset_at), (CalendarDate{2026, 7, 16}));
  // A TZ that was not set is removed again, not left empty, and tzset makes the C library reread
  // it, so later tests in this process get their own zone back.
  if (saved) {
    ::setenv("TZ", saved->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

}  // namespace
}  // namespace tallyvane::util
