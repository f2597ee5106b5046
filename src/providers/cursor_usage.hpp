#pragma once
// The Cursor branch of the usage mapper: the answer of Cursor's current-period usage endpoint
// becomes the monthly allowance, or the split by model group, and the on-demand spending window.
// Every window carries the end of the billing cycle as its reset time and no window length.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/metric.hpp"

namespace tallyvane::providers {

inline constexpr std::string_view k_no_cursor_allowance = "No active Cursor allowance is available for this account.";

// The end of the billing cycle: `billingCycleEnd` as a time text, else as a number of
// milliseconds (up to 2^63, truncated), else `billingCycleEndDate` as a time text.
std::optional<std::int64_t> cursor_cycle_end(const nlohmann::json& answer);

// The windows in order "Monthly" or "Cursor models" and "Other models", then "On-demand" or
// "On-demand (team)". Fails only for an answer whose `enabled` is false. A share that does not
// come out finite (a limit so small that the division overflows) makes no window.
std::expected<std::vector<core::Metric>, std::string> cursor_usage_windows(const nlohmann::json& answer);

}  // namespace tallyvane::providers
