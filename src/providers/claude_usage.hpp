#pragma once
// The Claude branch of the usage mapper: the answer of Claude's OAuth usage endpoint becomes the
// Session and Weekly windows, the per-model weekly windows and the extra-usage spending block.
#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/metric.hpp"
#include "providers/live_usage.hpp"

namespace tallyvane::providers {

struct ClaudeWindowRow {
  std::string_view member;  // the window object in the answer
  std::string_view label;
  std::uint64_t period_minutes;
};

inline constexpr ClaudeWindowRow k_claude_windows[] = {
    {"five_hour", "Session", 300},
    {"seven_day", "Weekly", 10080},
    {"seven_day_sonnet", "Sonnet", 10080},
    {"seven_day_opus", "Opus", 10080},
};

// The window of one row: its `utilization` as the used share and `resets_at` as the reset time
// (the window stays without one when that does not parse). Nothing when the share is unusable.
std::optional<core::Metric> map_claude_window(const nlohmann::json& answer, const ClaudeWindowRow& row);

// The four windows in table order; then, for "Sonnet", "Opus" and "Fable", the first
// "weekly_scoped" limit of that model with a usable share replaces the window of that name and
// moves to the end; then the extra usage when it is enabled.
UsageWindows claude_usage_windows(const nlohmann::json& answer);

// The extra-usage block when `is_enabled` is true: an upper-case three-letter currency, 0 to 6
// decimal places, and the amounts in major units only when both of those are known.
std::optional<core::ClaudeExtraUsage> claude_extra_usage(const nlohmann::json& answer);

}  // namespace tallyvane::providers
