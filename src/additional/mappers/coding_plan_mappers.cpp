// Coding-plan quotas reported as counters or percentages: Kimi Code, the MiniMax Token Plan and
// the Z.ai GLM Coding Plan. Windows only; nothing here reports an amount.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "additional/mappers/mappers.hpp"
#include "additional/mappers/readers.hpp"
#include "util/json_read.hpp"

namespace tallyvane::mappers {
namespace {

constexpr std::size_t k_max_kimi_limits = 8;
constexpr std::size_t k_max_zai_limits = 16;
// A ratio that strays further than this from the counters' share contradicts them.
constexpr double k_ratio_tolerance = 0.1;

bool has_label(const std::vector<Metric>& metrics, std::string_view label) {
  return std::any_of(metrics.begin(), metrics.end(), [&](const Metric& metric) { return metric.label == label; });
}

// The `data` member when the answer is an object that has one, whatever it holds; else the answer.
const Json& body(const Json& answer) {
  const Json* data = util::find_member(&answer, "data");
  return data ? *data : answer;
}

// A window shorter than a day: hours below 24 or minutes below 1440.
bool is_session_window(const Json& window) {
  const Json& unit = member(window, "timeUnit");
  auto duration = safe_count(member(window, "duration"));
  if (!unit.is_string() || !duration) return false;
  const std::string& text = unit.get_ref<const std::string&>();
  return (text == "TIME_UNIT_HOUR" && *duration < 24) || (text == "TIME_UNIT_MINUTE" && *duration < 1440);
}

// The first object of the list named "general", else the first element; null for an empty list.
const Json& minimax_entry(const Json& model_remains) {
  for (const Json& entry : model_remains) {
    if (entry.is_object() && is_json_text(member(entry, "model_name"), "general")) return entry;
  }
  return model_remains.front();
}

std::optional<Metric> minimax_window(std::string_view label, const Json& remaining, const Json& end) {
  auto left = safe_count(remaining);
  if (!left || *left > 100) return std::nullopt;
  return make_metric(label, share_from_remaining_percent(*left), epoch_ms_integer(end));
}

// The window label of a credit or token limit, by its unit code and length.
std::optional<std::string_view> zai_limit_label(std::int64_t unit, double number) {
  switch (unit) {
    case 3:
      return number < 24 ? "Session" : "Weekly";
    case 4:
    case 6:
      return "Weekly";
    case 5:
      return "Monthly";
    default:
      return std::nullopt;
  }
}

void add_zai_limit(MappedUsage& usage, const Json& limit) {
  const auto reset = epoch_ms_integer(member(limit, "nextResetTime"));
  const std::string* kind = util::find_string_member(&limit, "type");
  if (!kind) kind = util::find_string_member(&limit, "name");
  if (!kind) return;
  const std::string& text = *kind;

  if (text == "TIME_LIMIT") {
    auto used = safe_count(member(limit, "currentValue"));
    auto total = safe_count(member(limit, "usage"));
    if (used && total) add_if(usage.metrics, make_metric("Web searches", share_of_limit(*used, *total), reset));
    return;
  }
  if (text != "CREDIT_LIMIT" && text != "TOKENS_LIMIT") return;
  auto number = signed_amount(member(limit, "number"));
  auto unit = json_integer(member(limit, "unit"));
  if (!number || !(*number > 0) || !unit) return;
  auto label = zai_limit_label(*unit, *number);
  if (!label || has_label(usage.metrics, *label)) return;
  if (auto used = safe_count(member(limit, "percentage")))
    add_if(usage.metrics, make_metric(*label, share_from_used_percent(*used), reset));
}

}  // namespace

MappedUsage map_kimi_usage(const UsageResponses& responses, const util::Clock&) {
  MappedUsage usage;
  const Json& quota = response(responses, "quota");
  add_if(usage.metrics, limit_metric("Weekly", member(quota, "usage")));

  if (const Json& limits = member(quota, "limits"); limits.is_array()) {
    const std::size_t count = std::min(limits.size(), k_max_kimi_limits);
    for (std::size_t i = 0; i < count && !has_label(usage.metrics, "Session"); ++i) {
      if (!is_session_window(member(limits[i], "window"))) continue;
      add_if(usage.metrics, limit_metric("Session", member(limits[i], "detail")));
    }
  }

  // The ratios are only a cross-check of the counters, never a value of their own.
  for (const Metric& metric : usage.metrics) {
    const std::string_view window = metric.label == "Weekly" ? "limit_7d" : "limit_5h";
    auto ratio = signed_amount(path(quota, {"usages", window, "used_ratio"}));
    if (ratio && std::fabs(*ratio * 100 - metric.used_percent) > k_ratio_tolerance) {
      usage.warning = true;
      usage.notice =
          "Kimi returned conflicting quota fields. Live counters are shown; contradictory ratios are omitted.";
      break;
    }
  }
  return usage;
}

MappedUsage map_minimax_usage(const UsageResponses& responses, const util::Clock&) {
  MappedUsage usage;
  const Json& quota = response(responses, "quota");
  const Json& data = body(quota);
  if (auto status = json_integer(path(quota, {"base_resp", "status_code"})); status && *status != 0) return usage;
  usage.plan = json_label(member(data, "current_subscribe_title"));

  const Json& model_remains = member(data, "model_remains");
  if (!model_remains.is_array() || model_remains.empty()) return usage;
  const Json& entry = minimax_entry(model_remains);
  add_if(usage.metrics,
         minimax_window("Session", member(entry, "current_interval_remaining_percent"), member(entry, "end_time")));
  add_if(usage.metrics,
         minimax_window("Weekly", member(entry, "current_weekly_remaining_percent"), member(entry, "weekly_end_time")));
  return usage;
}

MappedUsage map_zai_usage(const UsageResponses& responses, const util::Clock&) {
  MappedUsage usage;
  const Json& quota = response(responses, "quota");
  if (is_json_false(member(quota, "success"))) return usage;

  if (const Json& plans = path(responses, "subscription", {"data"}); plans.is_array() && !plans.empty())
    usage.plan = json_label(member(plans.front(), "productName"));

  if (const Json& limits = member(body(quota), "limits"); limits.is_array()) {
    const std::size_t count = std::min(limits.size(), k_max_zai_limits);
    for (std::size_t i = 0; i < count; ++i) add_zai_limit(usage, limits[i]);
  }
  return usage;
}

}  // namespace tallyvane::mappers
