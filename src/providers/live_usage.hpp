#pragma once
// Every usage answer of a core provider becomes one reading here, or one sentence that says why
// none could be made. The provider's branch reads the windows; the part shared by all three
// (no-window message, plan text, identity, fetch time, Codex account) is finish_live_usage.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_provider.hpp"
#include "core/metric.hpp"
#include "core/snapshot.hpp"
#include "util/clock.hpp"

namespace tallyvane::providers {

inline constexpr std::string_view k_no_usage_limits =
    "The provider returned no supported usage limits. No values have been invented.";

// What one provider's branch read from its answer.
struct UsageWindows {
  std::vector<core::Metric> metrics;                         // in the branch's order
  std::optional<core::ClaudeExtraUsage> claude_extra_usage;  // Claude only
};

// The plan text: the answer's `plan_type`, else its `membershipType`, when that string is 1 to
// 80 bytes without control characters; "Subscription" otherwise.
std::string usage_plan(const nlohmann::json& answer);

// The reading of a branch's windows. Fails with k_no_usage_limits when there is no window, unless
// Claude's extra usage carries a spent value.
std::expected<core::Snapshot, std::string> finish_live_usage(core::CoreProvider provider, const nlohmann::json& answer,
                                                             UsageWindows windows, std::int64_t fetched_at);

// For Codex the answer is the usage shape of normalize_codex_rate_limits.
std::expected<core::Snapshot, std::string> map_live_usage(core::CoreProvider provider, const nlohmann::json& answer,
                                                          std::int64_t now_ms = util::unix_now_ms());

}  // namespace tallyvane::providers
