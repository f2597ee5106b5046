/*
 * Turns one Cursor usage answer into percentage windows. cursor_usage_windows finds the plan and
 * spending objects, works out whether the account is a team and whether usage is split by model
 * group, and lets monthly_share choose between one monthly window and two group windows. on_demand
 * then adds at most one spending window, whatever that choice was. Nothing is kept between calls,
 * and an unusable value at worst drops a window.
 */
#include "providers/cursor_usage.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "providers/usage_values.hpp"
#include "util/json_read.hpp"

namespace tallyvane::providers {
namespace {

using Json = nlohmann::json;
using util::find_member;
using util::find_string_member;

// The greatest std::int64_t, 2^63 - 1, has no exact double, so the bound is 2^63 itself, the first
// double too large to cast.
constexpr double k_two_to_63 = 9'223'372'036'854'775'808.0;

bool is_team(const Json* spend) {
  const std::string* type = find_string_member(spend, "limitType");
  return type && *type == "team";
}

// used / limit in percent, or nothing when that is not a finite number.
std::optional<double> share_of(double used, double limit) {
  const double percent = used / limit * 100;
  if (!std::isfinite(percent)) return std::nullopt;
  return percent;
}

// The used amount of a limit: `used_name` when usable, else the limit minus `remaining_name`.
std::optional<double> used_amount(const Json* object, std::string_view used_name, std::string_view remaining_name,
                                  double limit) {
  if (auto used = usable_number(find_member(object, used_name))) return used;
  // More remaining than the limit counts as nothing used: limit 100 and remaining 120 give 0, not
  // -20.
  if (auto remaining = usable_number(find_member(object, remaining_name))) return std::max(limit - *remaining, 0.0);
  return std::nullopt;
}

// A total percentage wins over everything else. Without it, a split team answer gives nothing,
// which makes the caller show the two model groups. Otherwise the share is computed: limit 2000
// and remaining 500 give 1500 / 2000, so 75.
std::optional<double> monthly_share(const Json* plan, bool split, bool team) {
  if (auto total = usable_number(find_member(plan, "totalPercentUsed"))) return total;
  if (split && team) return std::nullopt;
  auto limit = positive_number(find_member(plan, "limit"));
  if (!limit) return std::nullopt;
  if (auto spend = usable_number(find_member(plan, "totalSpend"))) return share_of(*spend, *limit);
  if (auto remaining = usable_number(find_member(plan, "remaining")))
    return share_of(std::max(*limit - *remaining, 0.0), *limit);
  return std::nullopt;
}

struct OnDemand {
  std::string_view label;
  double used_percent;
};

// An individual limit hides the pooled one: when it is positive but its used amount is unusable,
// the result is nothing, with no second try on the pool.
std::optional<OnDemand> on_demand(const Json* spend) {
  std::string_view label;
  std::optional<double> limit;
  std::optional<double> used;
  if ((limit = positive_number(find_member(spend, "individualLimit")))) {
    label = is_team(spend) ? "On-demand (team)" : "On-demand";
    used = used_amount(spend, "individualUsed", "individualRemaining", *limit);
  } else if ((limit = positive_number(find_member(spend, "pooledLimit")))) {
    label = "On-demand (team)";
    used = used_amount(spend, "pooledUsed", "pooledRemaining", *limit);
  }
  if (!limit || !used) return std::nullopt;
  auto percent = share_of(*used, *limit);
  if (!percent) return std::nullopt;
  return OnDemand{label, *percent};
}

}  // namespace

std::optional<std::int64_t> cursor_cycle_end(const Json& answer) {
  const Json* end = find_member(&answer, "billingCycleEnd");
  if (auto time = time_text_ms(end)) return time;
  if (auto millis = usable_number(end); millis && *millis <= k_two_to_63) {
    // Only 2^63 itself gets here; casting it would be undefined behaviour, so it becomes the
    // largest value.
    if (*millis >= k_two_to_63) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(*millis);
  }
  return time_text_ms(find_member(&answer, "billingCycleEndDate"));
}

std::expected<std::vector<core::Metric>, std::string> cursor_usage_windows(const Json& answer) {
  if (const Json* enabled = find_member(&answer, "enabled"); enabled && enabled->is_boolean() && !enabled->get<bool>())
    return std::unexpected(std::string(k_no_cursor_allowance));

  const std::optional<std::int64_t> reset_at = cursor_cycle_end(answer);
  const Json* plan = find_member(&answer, "planUsage");
  const Json* spend = find_member(&answer, "spendLimitUsage");
  const bool team = is_team(spend) || positive_number(find_member(spend, "pooledLimit")).has_value();

  const auto automatic = usable_number(find_member(plan, "autoPercentUsed"));
  const auto api = usable_number(find_member(plan, "apiPercentUsed"));
  bool split = false;
  if (automatic && api) {
    const auto total_spend = usable_number(find_member(plan, "totalSpend"));
    // Two zeros count as a split only beside a total spend of exactly 0. With a spend of 500, or
    // none given, they are ignored.
    split = *automatic > 0 || *api > 0 || (total_spend && *total_spend == 0);
  }

  std::vector<core::Metric> metrics;
  if (auto monthly = monthly_share(plan, split, team)) {
    metrics.push_back(core::Metric{"Monthly", *monthly, reset_at, std::nullopt});
  } else if (split) {
    // A true split implies that both optionals hold a value, so they can be dereferenced here.
    metrics.push_back(core::Metric{"Cursor models", *automatic, reset_at, std::nullopt});
    metrics.push_back(core::Metric{"Other models", *api, reset_at, std::nullopt});
  }
  if (auto extra = on_demand(spend))
    metrics.push_back(core::Metric{std::string(extra->label), extra->used_percent, reset_at, std::nullopt});
  return metrics;
}

}  // namespace tallyvane::providers
