#pragma once
// The read_usage_history command: the token history of one local Codex or Claude Code profile.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/core_provider.hpp"
#include "history/history_report.hpp"
#include "history/history_scan.hpp"
#include "history/history_service.hpp"
#include "platform/command_result.hpp"
#include "platform/known_folders.hpp"

namespace tallyvane::history {

// The window lengths the page may ask for, in days.
inline constexpr std::array<std::uint32_t, 3> k_report_windows = {30, 90, 365};
inline constexpr std::string_view k_window_message = "Choose a 30, 90, or 365 day history window.";
inline constexpr std::string_view k_history_failed_message = "Usage history could not be read.";

// The arguments as the dispatcher binds them: `providerId`, `configDirectory` (absent or null:
// the provider's default folder), `days` (absent or null: 30).
struct HistoryRequest {
  core::CoreProvider provider = core::CoreProvider::claude;
  std::optional<std::string> config_directory;
  std::optional<std::uint32_t> days;
};

// Replies with the HistoryReport JSON, from the 60-second cache when a report of the same provider,
// folder and window is there. Calls for one profile run one after the other. Rejects with the
// window message, with the folder check's own sentence, or with k_history_failed_message when the
// scan could not run.
platform::CommandResult read_usage_history(
    HistoryService& service, const HistoryRequest& request,
    const platform::Environment& environment = platform::process_environment());

// The scan of a profile folder (none: a profile without logs) for the window ending today.
HistoryReport run_history_scan_job(core::CoreProvider provider, const std::optional<std::filesystem::path>& folder,
                                   std::uint32_t days, ExtractStore& store, const ScanOptions& options,
                                   ScanTimings* timings = nullptr);

}  // namespace tallyvane::history
