#include "providers/codex_usage.hpp"

#include <limits>
#include <utility>

#include "providers/usage_values.hpp"
#include "util/json_read.hpp"

namespace tallyvane::providers {
namespace {

using Json = nlohmann::json;
using util::find_member;

constexpr std::int64_t k_weekly_seconds = 604'800;
constexpr std::int64_t k_session_seconds_below = 18'001;

Json copy_or_null(const Json* value) { return value ? *value : Json(); }

std::optional<std::int64_t> times(std::int64_t value, std::int64_t factor) {
  std::int64_t product = 0;
  if (__builtin_mul_overflow(value, factor, &product)) return std::nullopt;
  return product;
}

std::optional<bool> boolean_member(const Json* object, std::string_view name) {
  const Json* value = find_member(object, name);
  if (value && value->is_boolean()) return value->get<bool>();
  return std::nullopt;
}

}  // namespace

Json normalize_codex_window(const Json* block, std::string_view name) {
  const Json* window = find_member(block, name);
  Json seconds;
  if (auto minutes = whole_number(find_member(window, "windowDurationMins"))) {
    if (auto product = times(*minutes, 60)) seconds = *product;
  }
  Json normalized = Json::object();
  normalized["used_percent"] = copy_or_null(find_member(window, "usedPercent"));
  normalized["reset_at"] = copy_or_null(find_member(window, "resetsAt"));
  normalized["limit_window_seconds"] = std::move(seconds);
  return normalized;
}

Json normalize_codex_rate_limits(const Json& answer) {
  const Json* block = find_member(find_member(&answer, "rateLimitsByLimitId"), "codex");
  if (!block || !block->is_object()) block = find_member(&answer, "rateLimits");

  Json shape = Json::object();
  shape["plan_type"] = copy_or_null(find_member(block, "planType"));
  shape["credits"] = copy_or_null(find_member(block, "credits"));
  shape["available_resets"] =
      copy_or_null(find_member(find_member(&answer, "rateLimitResetCredits"), "availableCount"));
  shape["included_usage_allowed"] = copy_or_null(find_member(&answer, "ordinaryUsageAllowed"));
  shape["rate_limit"] = Json::object({{"primary_window", normalize_codex_window(block, "primary")},
                                      {"secondary_window", normalize_codex_window(block, "secondary")}});
  return shape;
}

std::vector<core::Metric> codex_usage_windows(const Json& shape) {
  const std::pair<std::string_view, std::string_view> windows[] = {{"primary_window", "Session"},
                                                                   {"secondary_window", "Weekly"}};
  std::vector<core::Metric> metrics;
  for (const auto& [member, default_label] : windows) {
    const Json* window = find_member(find_member(&shape, "rate_limit"), member);
    const auto seconds = whole_number(find_member(window, "limit_window_seconds"));
    auto used = usable_number(find_member(window, "used_percent"));
    if (!used) continue;

    core::Metric metric;
    if (seconds && *seconds >= k_weekly_seconds) {
      metric.label = "Weekly";
    } else if (seconds && *seconds < k_session_seconds_below) {
      metric.label = "Session";
    } else {
      metric.label = std::string(default_label);
    }
    if (auto reset = whole_number(find_member(window, "reset_at"))) metric.reset_at = times(*reset, 1000);
    metric.used_percent = *used;
    if (seconds && *seconds > 0 && *seconds % 60 == 0)
      metric.period_minutes = static_cast<std::uint64_t>(*seconds / 60);
    metrics.push_back(std::move(metric));
  }
  return metrics;
}

core::CodexAccount codex_account(const Json& shape) {
  core::CodexAccount account;
  if (const Json* credits = find_member(&shape, "credits"); credits && credits->is_object()) {
    account.credits = core::CodexCredits{boolean_member(credits, "hasCredits"), boolean_member(credits, "unlimited"),
                                         usable_number(find_member(credits, "balance"))};
  }
  constexpr std::int64_t k_resets_below = std::int64_t{1} << 53;
  if (auto resets = whole_number(find_member(&shape, "available_resets"));
      resets && *resets >= 0 && *resets < k_resets_below)
    account.available_resets = static_cast<std::uint64_t>(*resets);
  account.included_usage_allowed = boolean_member(&shape, "included_usage_allowed");
  return account;
}

}  // namespace tallyvane::providers
