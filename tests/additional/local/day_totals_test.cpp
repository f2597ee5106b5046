/*
 * Checks how usage records are summed by local calendar day and how those sums become labelled
 * amounts. aggregate_local_usage takes the running LocalDayTotals, a millisecond timestamp and a
 * token count; it either updates the totals or returns an error text and leaves them as they were.
 * local_day_amounts then turns filled totals into the amounts for today, yesterday and the window.
 * A fake clock fixes the present, so the edges of the 30-day window are known to the millisecond.
 */
#include "additional/local/day_totals.hpp"

#include <gtest/gtest.h>

#include "additional/local/local_fixtures.hpp"

namespace tallyvane::local {
namespace {

using testing::FakeClock;
using testing::fixed_zone;
using testing::k_local_now;
using testing::local_time_at;
using testing::utc_ms;

std::string outcome(const std::expected<void, std::string>& result) { return result ? "ok" : result.error(); }

TEST(LocalDayTotals, AddsInsideTheThirtyLocalDaysAndOnlyCountsOlderRecords) {
  // Now is 2024-03-15 14:00 at UTC+2; the window opens at 2024-02-15 00:00 local (22:00 UTC the day before).
  const FakeClock clock(k_local_now);
  const LocalTime time = local_time_at(clock);
  const std::int64_t window_start = utc_ms(2024, 2, 14, 22);
  struct Case {
    const char* name;
    std::int64_t timestamp;
    std::uint64_t tokens;
    std::string expected;
    // Empty both for a refused record and for one older than the window; expected tells the two
    // apart.
    std::optional<util::CalendarDate> day;  // where the tokens land
  };
  // At UTC+2, 23:30 UTC on the 14th is 01:30 on the 15th, so the tokens belong to today. INT64_MIN
  // checks that the date arithmetic copes with the lowest timestamp.
  const Case cases[] = {
      {"now", k_local_now, 5, "ok", util::CalendarDate{2024, 3, 15}},
      {"one millisecond ahead", k_local_now + 1, 5, "Future usage timestamp", std::nullopt},
      {"local midnight 29 days ago", window_start, 7, "ok", util::CalendarDate{2024, 2, 15}},
      {"a millisecond before it", window_start - 1, 7, "ok", std::nullopt},
      {"23:30 UTC is tomorrow locally", utc_ms(2024, 3, 14, 23, 30), 3, "ok", util::CalendarDate{2024, 3, 15}},
      {"zero tokens", k_local_now, 0, "ok", util::CalendarDate{2024, 3, 15}},
      {"long before the epoch", INT64_MIN, 1, "ok", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocalDayTotals totals;
    EXPECT_EQ(outcome(aggregate_local_usage(totals, c.timestamp, c.tokens, time)), c.expected);
    // An accepted record raises the count even when it is too old to add tokens.
    EXPECT_EQ(totals.records, c.expected == "ok" ? 1u : 0u);
    EXPECT_EQ(totals.total, c.day ? c.tokens : 0);
    if (c.day) {
      // Stops the test before begin() is dereferenced on an empty map. Zero tokens still make an
      // entry for their day, with the value 0.
      ASSERT_EQ(totals.days.size(), 1u);
      EXPECT_EQ(totals.days.begin()->first, *c.day);
      EXPECT_EQ(totals.days.begin()->second, c.tokens);
    } else {
      EXPECT_TRUE(totals.days.empty());
    }
  }
}

TEST(LocalDayTotals, RefusesSumsThatWouldReachTwoToThe53) {
  const FakeClock clock(k_local_now);
  const LocalTime time = local_time_at(clock);
  // The highest total that is accepted: one more token reaches the ceiling and is refused.
  constexpr std::uint64_t k_largest = k_count_ceiling - 1;

  LocalDayTotals totals;
  ASSERT_EQ(outcome(aggregate_local_usage(totals, k_local_now, k_largest, time)), "ok");
  const LocalDayTotals before = totals;
  EXPECT_EQ(outcome(aggregate_local_usage(totals, k_local_now, 1, time)), "Usage count overflow");
  // Another day, same window total.
  EXPECT_EQ(outcome(aggregate_local_usage(totals, k_local_now - testing::k_day_ms, 1, time)), "Usage count overflow");
  // Unchecked, this sum would wrap round to k_largest - 1 and look valid, so the limit has to be
  // tested without overflowing.
  EXPECT_EQ(outcome(aggregate_local_usage(totals, k_local_now, UINT64_MAX, time)), "Usage count overflow");
  // Comparing the whole map also shows that the refused record of the day before left no empty
  // entry behind.
  EXPECT_EQ(totals.days, before.days);
  EXPECT_EQ(totals.total, before.total);
  EXPECT_EQ(totals.records, 1u);
  // A record before the window adds nothing, so it still counts.
  EXPECT_EQ(outcome(aggregate_local_usage(totals, utc_ms(2023, 1, 1), UINT64_MAX, time)), "ok");
  EXPECT_EQ(totals.records, 2u);
}

TEST(LocalDayTotals, TakesEachRecordsDateWithTheOffsetInForceAtItsInstant) {
  // UTC+1 until 2024-03-10 00:00 UTC, UTC+2 after it.
  const std::int64_t change_s = utc_ms(2024, 3, 10) / 1000;
  // The lookup takes epoch seconds, not milliseconds, and returns the offset in seconds.
  auto zone = [change_s](std::int64_t s) { return s < change_s ? 3'600 : 7'200; };
  const FakeClock clock(k_local_now);
  const LocalTime time = local_time_at(clock, zone);

  LocalDayTotals totals;
  // 22:30 UTC on 2024-03-05 is 23:30 local then; with today's offset it would be the 6th.
  ASSERT_TRUE(aggregate_local_usage(totals, utc_ms(2024, 3, 5, 22, 30), 10, time));
  // With UTC+2 in force this is 00:30 on the 13th; the earlier offset would give 23:30 on the
  // 12th.
  ASSERT_TRUE(aggregate_local_usage(totals, utc_ms(2024, 3, 12, 22, 30), 20, time));
  const std::map<util::CalendarDate, std::uint64_t> expected = {{{2024, 3, 5}, 10}, {{2024, 3, 13}, 20}};
  EXPECT_EQ(totals.days, expected);
}

TEST(LocalDayTotals, AmountsAreTodayYesterdayAndTheWindowTotal) {
  struct Case {
    const char* name;
    std::int64_t now;
    std::map<util::CalendarDate, std::uint64_t> days;
    double today, yesterday;
  };
  // On new year's day yesterday is 31 December, so the 30 tokens of the 30th show up in the window
  // total alone: 31 + 30 = 61.
  const Case cases[] = {
      {"mid-month", k_local_now, {{{2024, 3, 15}, 40}, {{2024, 3, 14}, 2}, {{2024, 3, 1}, 100}}, 40, 2},
      {"new year's day", utc_ms(2025, 1, 1, 9), {{{2024, 12, 31}, 31}, {{2024, 12, 30}, 30}}, 0, 31},
      {"first of March in a leap year", utc_ms(2024, 3, 1, 9), {{{2024, 2, 29}, 29}}, 0, 29},
      {"nothing recorded", k_local_now, {}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FakeClock clock(c.now);
    LocalDayTotals totals;
    totals.days = c.days;
    // The totals are filled by hand here, so total must be kept equal to the sum of the days.
    for (const auto& [day, tokens] : c.days) totals.total += tokens;
    const auto amounts = local_day_amounts(totals, local_time_at(clock));
    ASSERT_EQ(amounts.size(), 3u);
    const std::pair<const char*, double> expected[] = {
        {"Today", c.today}, {"Yesterday", c.yesterday}, {"Last 30 days", static_cast<double>(totals.total)}};
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(amounts[i].label, expected[i].first);
      EXPECT_EQ(amounts[i].value, expected[i].second);
      EXPECT_EQ(amounts[i].unit, "tokens");
      EXPECT_FALSE(amounts[i].currency);
    }
  }
}

}  // namespace
}  // namespace tallyvane::local
