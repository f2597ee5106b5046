#pragma once
// Tokens per local calendar day over the last 30 local days: the accumulator every device-history
// record passes through, and the three amounts a reading shows from it.
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <vector>

#include "additional/local/local_machine.hpp"
#include "additional/reading.hpp"
#include "util/calendar.hpp"

namespace tallyvane::local {

// Counts stay below this so that each is exact as a double.
inline constexpr std::uint64_t k_count_ceiling = std::uint64_t{1} << 53;
inline constexpr std::int64_t k_window_days = 30;

struct LocalUsageRecord {
  std::string key;             // identifies the event within its tool
  std::int64_t timestamp = 0;  // Unix milliseconds
  std::uint64_t tokens = 0;    // below 2^53
};

struct LocalDayTotals {
  std::map<util::CalendarDate, std::uint64_t> days;  // dates inside the window only
  std::uint64_t total = 0;                           // sum of `days`
  std::uint64_t records = 0;                         // accepted records, those older than the window included
};

// Adds `tokens` to the local date of `timestamp` when that date lies in the window (today and the
// 29 local days before it); an older record is only counted. Fails, leaving `totals` unchanged,
// with "Future usage timestamp" (later than now) or "Usage count overflow" (a day or the total
// would reach 2^53).
std::expected<void, std::string> aggregate_local_usage(LocalDayTotals& totals, std::int64_t timestamp,
                                                       std::uint64_t tokens, const LocalTime& time);

// "Today", "Yesterday" and "Last 30 days", in tokens, without a currency.
std::vector<additional::Amount> local_day_amounts(const LocalDayTotals& totals, const LocalTime& time);

}  // namespace tallyvane::local
