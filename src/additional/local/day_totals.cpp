/*
 * Files token counts under local calendar dates and turns the running sums into displayable
 * amounts. The state lives in a LocalDayTotals owned by the caller: aggregate_local_usage adds one
 * record at a time, and local_day_amounts only reads the result.
 */
#include "additional/local/day_totals.hpp"

namespace tallyvane::local {

// Every Unix millisecond has a date in the calendar used here (years of ±292 million), so no
// timestamp is refused as unrepresentable.
std::expected<void, std::string> aggregate_local_usage(LocalDayTotals& totals, std::int64_t timestamp,
                                                       std::uint64_t tokens, const LocalTime& time) {
  const std::int64_t now = time.now_ms();
  if (timestamp > now) return std::unexpected(std::string("Future usage timestamp"));

  const util::CalendarDate date = time.date_at(timestamp);
  // Works on day numbers, today included: if today is day 20000, the window starts at 19971 and
  // spans 30 dates.
  const std::int64_t window_start = util::days_from_civil(time.date_at(now)) - (k_window_days - 1);
  if (util::days_from_civil(date) < window_start) {
    ++totals.records;
    return {};
  }

  auto found = totals.days.find(date);
  const std::uint64_t day = found == totals.days.end() ? 0 : found->second;
  // The first test keeps the two subtractions from wrapping below zero. All three run before the
  // first write, so a refused record changes nothing.
  if (tokens >= k_count_ceiling || totals.total >= k_count_ceiling - tokens || day >= k_count_ceiling - tokens) {
    return std::unexpected(std::string("Usage count overflow"));
  }
  totals.days[date] = day + tokens;
  totals.total += tokens;
  ++totals.records;
  return {};
}

std::vector<additional::Amount> local_day_amounts(const LocalDayTotals& totals, const LocalTime& time) {
  const util::CalendarDate today = time.date_at(time.now_ms());
  // Stepping back through the day number handles month and year ends, so 1 January gives 31
  // December.
  const util::CalendarDate yesterday = util::civil_from_days(util::days_from_civil(today) - 1);
  auto day_total = [&](const util::CalendarDate& date) {
    auto found = totals.days.find(date);
    return found == totals.days.end() ? 0.0 : static_cast<double>(found->second);
  };
  auto tokens = [](std::string label, double value) {
    return additional::Amount{std::move(label), value, std::nullopt, "tokens"};
  };
  return {tokens("Today", day_total(today)), tokens("Yesterday", day_total(yesterday)),
          tokens("Last 30 days", static_cast<double>(totals.total))};
}

}  // namespace tallyvane::local
