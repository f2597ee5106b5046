/*
 * Checks the date parser with two tables: texts that must give an exact time in milliseconds since
 * 1970, and texts that must give no result. Many of the accepted texts name the same instant in
 * different spellings, so a slip in zones, years or letter case shows as a wrong number.
 */
#include <gtest/gtest.h>

#include "util/http_date.hpp"

namespace tallyvane::util {
namespace {

constexpr std::int64_t k_1994_11_06_084937 = 784111777000;

TEST(ParseRfc2822Date, ReadsHttpDatesAndOffsets) {
  struct Case {
    const char* text;
    std::int64_t ms;
  };
  // Offsets are subtracted to reach UTC: 10:49:37 +0200 is 08:49:37, and EST, five hours behind,
  // turns 03:49:37 into the same time. For -0130, 90 minutes or 5400000 ms are added. Missing
  // seconds count as 0, hence the 37000 less.
  for (auto [text, ms] : {
           Case{"Sun, 06 Nov 1994 08:49:37 GMT", k_1994_11_06_084937},
           Case{"sun, 6 nov 1994 08:49:37 gmt", k_1994_11_06_084937},
           Case{"06 Nov 1994 08:49:37 +0000", k_1994_11_06_084937},
           Case{"Sun, 06 Nov 1994 10:49:37 +0200", k_1994_11_06_084937},
           Case{"Sun, 06 Nov 1994 03:49:37 EST", k_1994_11_06_084937},
           Case{"Sun, 06 Nov 94 08:49:37 UT", k_1994_11_06_084937},
           Case{"Sun, 06 Nov 1994 08:49 Z", k_1994_11_06_084937 - 37000},
           Case{"  Thu, 01 Jan 1970 00:00:00 GMT  ", 0},
           Case{"Wed, 31 Dec 1969 23:59:59 GMT", -1000},
           Case{"Thu, 29 Feb 2024 12:00:00 -0130", 1709208000000 + 5400000},
           Case{"Fri, 01 Jan 2049 00:00:00 GMT", 2493072000000},
       }) {
    SCOPED_TRACE(text);
    // 0 and -1000 are valid results, so failure has to be an empty result and not a special
    // number.
    EXPECT_EQ(parse_rfc2822_date_ms(text), ms);
  }
}

TEST(ParseRfc2822Date, RefusesWhatIsNotADateTime) {
  // Well-formed texts are refused too if their values cannot be: a weekday that does not match the
  // date, 29 February in 2023, hour 24, or an offset with 60 minutes.
  for (const char* text : {"", "120", "Mon, 06 Nov 1994 08:49:37 GMT" /* it was a Sunday */,
                           "Sun, 06 Nov 1994 08:49:37", "Sun 06 Nov 1994 08:49:37 GMT", "Sun, 31 Nov 1994 08:49:37 GMT",
                           "Thu, 29 Feb 2023 08:49:37 GMT", "Sun, 06 Nov 1994 24:00:00 GMT", "Sun, 06 Nov 1994 08:60:00 GMT",
                           "Sun, 06 Xyz 1994 08:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 +00", "Sun, 06 Nov 1994 08:49:37 +0060",
                           "Sun, 06 Nov 1994 08:49:37 GMT x", "Sunday, 06 Nov 1994 08:49:37 GMT",
                           "1994-11-06T08:49:37Z", "Sun, 06 Nov 1994 08:49:37 J"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_rfc2822_date_ms(text));
  }
}

}  // namespace
}  // namespace tallyvane::util
