#pragma once
// Turns the byte stream of one Codex or Claude Code session log into its usage rows.
#include <cstddef>

#include "history/log_reader.hpp"
#include "history/usage_row.hpp"
#include "util/calendar.hpp"
#include "util/clock.hpp"

namespace tallyvane::history {

inline constexpr std::size_t k_max_rows_per_file = 100'000;
inline constexpr std::size_t k_max_codex_keys_per_file = 100'000;
// A line may be timestamped up to this far past the scan's start (clocks of two machines differ).
inline constexpr std::int64_t k_future_tolerance_ms = 300'000;

// The clock and the local zone of the history, fixed by tests.
struct HistoryTime {
  util::Clock clock;
  util::UtcOffsetLookup utc_offset_at = util::system_utc_offset_at;
};

// Never fails: read errors, bounds and unusable content end up in `partial` and `cacheable`.
FileExtract scan_log_file(LogReader& reader, LogProvider provider, const HistoryTime& time);

}  // namespace tallyvane::history
