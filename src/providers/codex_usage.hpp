#pragma once
// The Codex app-server's rate-limit answer: first copied into the snake_case usage shape, then
// read into usage windows and the account's credits. Copies keep the source's JSON types; the
// value rules apply only when the shape is read.
#include <nlohmann/json.hpp>
#include <vector>

#include "core/metric.hpp"
#include "core/snapshot.hpp"

namespace tallyvane::providers {

// The usage shape: plan_type, credits, available_resets, included_usage_allowed and rate_limit
// with primary_window and secondary_window, each member present (null when the source lacks it).
nlohmann::json normalize_codex_rate_limits(const nlohmann::json& answer);

// used_percent, reset_at and limit_window_seconds of the block's window `name`.
nlohmann::json normalize_codex_window(const nlohmann::json* block, std::string_view name);

// The windows of a usage shape: primary then secondary, each labelled by its length; a window
// without a usable percentage is left out.
std::vector<core::Metric> codex_usage_windows(const nlohmann::json& shape);

// The account part of a usage shape: credits, available resets and whether included usage is
// allowed; every member absent that is missing or malformed.
core::CodexAccount codex_account(const nlohmann::json& shape);

}  // namespace tallyvane::providers
