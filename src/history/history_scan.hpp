#pragma once
// One history scan: the session logs of one Codex or Claude Code profile become the report of a
// 30, 90 or 365 day window. Every bound it meets makes the report partial; the scan never fails.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/core_provider.hpp"
#include "history/extract_prune.hpp"
#include "history/extract_store.hpp"
#include "history/history_report.hpp"
#include "history/log_walk.hpp"
#include "util/calendar.hpp"

namespace tallyvane::history {

struct ScanOptions {
  // Logs read and parsed at once. Any number gives the report of the one-by-one order: rows are
  // merged file by file in that order, and the byte budget is charged in it.
  unsigned threads = 1;
  std::uint64_t source_budget = 8ull << 30;  // sum of the sizes of the logs taken
  std::uint64_t read_budget = 8ull << 30;    // bytes the parsers may read, decoded bytes included
  WalkLimits walk;
  PruneLimits prune;
};

// Where a scan spent its time, for the benchmark and the report tool.
struct ScanTimings {
  double walk_ms = 0;
  double files_ms = 0;  // opening, loading and merging the logs
  double prune_ms = 0;
  double finish_ms = 0;
  std::size_t files = 0;
  std::size_t from_memory = 0;
  std::size_t from_extract_files = 0;
  std::size_t parsed = 0;
};

// The threads a scan uses by default: the machine's cores, at most 8.
unsigned default_scan_threads();

// `roots`: Codex "sessions" then "archived_sessions", Claude "projects"; empty without a profile
// folder. `today` is the local date the window ends with. Blocking.
HistoryReport scan_usage_history(core::CoreProvider provider, const std::vector<std::filesystem::path>& roots,
                                 util::CalendarDate today, std::uint32_t days, ExtractStore& store,
                                 const ScanOptions& options = {}, ScanTimings* timings = nullptr);

}  // namespace tallyvane::history
