#pragma once
// The answer of read_usage_history: token totals per local day of the window and per model, with
// the estimated API cost of each day.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/calendar.hpp"

namespace tallyvane::history {

struct HistoryDay {
  util::CalendarDate date;
  std::uint64_t input_tokens = 0;  // cached and cache-write tokens included
  std::uint64_t cached_input_tokens = 0;
  std::uint64_t cache_write_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t total_tokens = 0;
  std::uint64_t unpriced_tokens = 0;
  std::optional<double> estimated_cost_usd;  // null before coverage start and on wholly unpriced days
  std::vector<std::pair<std::string, std::uint64_t>> unpriced_models;  // ascending byte order of the name
};

struct ModelTotal {
  std::string name;
  std::uint64_t total_tokens = 0;
};

struct HistoryReport {
  std::uint32_t period_days = 30;
  bool available = false;
  bool partial = false;
  std::uint64_t record_count = 0;
  std::int64_t scanned_at = 0;  // Unix milliseconds
  util::CalendarDate today;
  std::optional<util::CalendarDate> coverage_start;
  std::vector<HistoryDay> days;     // oldest first, today last
  std::vector<ModelTotal> models;  // total descending, then name ascending
};

// The compact JSON text the page receives. Counts are integers; a cost is the shortest decimal
// text that reads back to the same double, null when it is not finite. `unpricedModels` appears
// only on days with unpriced tokens.
std::string history_report_json(const HistoryReport& report);

// The shortest decimal text that reads back to `value` ("0", "2.2575", "1e+16"); nothing when it
// is not finite.
std::optional<std::string> shortest_decimal(double value);

}  // namespace tallyvane::history
