// Vendors whose main reading is a usage window with a used or remaining percentage: Windsurf
// (and Devin, on the same service), OpenCode Go, Synthetic and ElevenLabs.
#include <cstdint>
#include <limits>
#include <string>

#include "additional/mappers/mappers.hpp"
#include "additional/mappers/readers.hpp"
#include "util/json_read.hpp"

namespace tallyvane::mappers {
namespace {

// A remaining percentage as a safe count within 0..100.
std::optional<double> remaining_percent(const Json& value) {
  // Only the upper bound is tested here, and it is inclusive: 100 passes, while 101 gives nothing
  // instead of being cut down to 100.
  auto remaining = safe_count(value);
  if (remaining && *remaining <= 100) return remaining;
  return std::nullopt;
}

}  // namespace

MappedUsage map_windsurf_usage(const UsageResponses& responses, const util::Clock&) {
  MappedUsage usage;
  const Json& plan_status = path(responses, "status", {"userStatus", "planStatus"});
  const Json& plan_info = member(plan_status, "planInfo");
  usage.plan = json_label(member(plan_info, "planName"));

  // The flag hides the daily window alone; the weekly window and the extra balance below are read
  // whatever it says.
  if (!is_json_true(member(plan_info, "hideDailyQuota"))) {
    if (auto remaining = remaining_percent(member(plan_status, "dailyQuotaRemainingPercent"))) {
      add_if(usage.metrics, make_metric("Daily", share_from_remaining_percent(*remaining),
                                        whole_seconds_time(member(plan_status, "dailyQuotaResetAtUnix"))));
    }
  }
  // The service leaves the weekly remaining percent out once the week is used up; a weekly reset
  // time still says the window exists.
  const auto weekly_reset = whole_seconds_time(member(plan_status, "weeklyQuotaResetAtUnix"));
  std::optional<double> weekly_remaining;
  // The lookup by pointer tells an absent member from an unusable one. Absent with a reset time
  // means 0 remaining, a fully used week. Present but out of range, such as 120, gives no weekly
  // metric, so bad data is not shown as a used-up week.
  if (const Json* reported = util::find_member(&plan_status, "weeklyQuotaRemainingPercent")) {
    weekly_remaining = remaining_percent(*reported);
  } else if (weekly_reset) {
    weekly_remaining = 0.0;
  }
  if (weekly_remaining)
    add_if(usage.metrics, make_metric("Weekly", share_from_remaining_percent(*weekly_remaining), weekly_reset));

  // The balance is counted in millionths of a dollar: 5'000'000 becomes 5 USD.
  if (auto micros = safe_count(member(plan_status, "overageBalanceMicros")))
    add_if(usage.amounts, make_amount("Extra balance", *micros / 1'000'000, "", "USD"));
  return usage;
}

MappedUsage map_opencode_usage(const UsageResponses& responses, const util::Clock&) {
  struct Window {
    std::string_view name;
    std::string_view label;
  };
  // Pairs the member name in the answer with the label shown; the order here is the order of the
  // metrics.
  static constexpr Window k_windows[] = {{"rolling", "Session"}, {"weekly", "Weekly"}, {"monthly", "Monthly"}};
  MappedUsage usage;
  const Json& windows = path(responses, "quota", {"usage"});
  for (const Window& window : k_windows) {
    const Json& reported = member(windows, window.name);
    // The used percentage as reported, with no upper bound.
    auto percent = safe_count(member(reported, "percent"));
    // A window without a usable percentage is left out and the remaining ones are still read.
    if (!percent) continue;
    add_if(usage.metrics,
           make_metric(window.label, share_from_used_percent(*percent), rfc3339_time(member(reported, "resetsAt"))));
  }
  // The notice is set only beside a metric. Set without one, it would become the error text of
  // map_provider_usage and speak of limits that were not read.
  if (!usage.metrics.empty()) {
    usage.notice =
        "Account-wide Go limits reported by OpenCode. Zen balances and local request history are not included in this "
        "connection.";
  }
  return usage;
}

MappedUsage map_synthetic_usage(const UsageResponses& responses, const util::Clock&) {
  const Json& subscription = path(responses, "quota", {"subscription"});
  auto requests = safe_count(member(subscription, "requests"));
  auto limit = safe_count(member(subscription, "limit"));
  // A missing count ends in an empty result without a notice, which map_provider_usage answers
  // with k_nothing_mapped_message.
  if (!requests || !limit) return {};
  MappedUsage usage;
  add_if(usage.metrics,
         make_metric("Session", share_of_limit(*requests, *limit), rfc3339_time(member(subscription, "renewsAt"))));
  add_if(usage.amounts, make_amount("Requests used", requests, "requests", std::nullopt));
  add_if(usage.amounts, make_amount("Request allowance", limit, "requests", std::nullopt));
  return usage;
}

MappedUsage map_elevenlabs_usage(const UsageResponses& responses, const util::Clock&) {
  MappedUsage usage;
  const Json& subscription = response(responses, "subscription");
  usage.plan = json_label(member(subscription, "tier"));

  std::optional<std::int64_t> reset;
  // Seconds become milliseconds, 1'700'000'000 giving 1'700'000'000'000. The bound is tested
  // before multiplying because signed overflow is undefined; a value outside it leaves the reset
  // empty and the metric is still built.
  if (auto seconds = json_integer(member(subscription, "next_character_count_reset_unix"));
      seconds && *seconds >= 0 && *seconds <= std::numeric_limits<std::int64_t>::max() / 1000) {
    reset = *seconds * 1000;
  }
  auto used = safe_count(member(subscription, "character_count"));
  auto limit = safe_count(member(subscription, "character_limit"));
  // The share needs both counts, while the two amounts below do not depend on each other.
  if (used && limit) add_if(usage.metrics, make_metric("Monthly characters", share_of_limit(*used, *limit), reset));
  add_if(usage.amounts, make_amount("Characters used", used, "characters", std::nullopt));
  add_if(usage.amounts, make_amount("Character allowance", limit, "characters", std::nullopt));

  const Json& overage = member(subscription, "current_overage");
  // An overage without a readable currency code is dropped, as no currency is assumed for it.
  if (auto currency = json_currency_code(member(overage, "currency")))
    add_if(usage.amounts, make_amount("Current overage", safe_count(member(overage, "amount")), "", currency));
  return usage;
}

}  // namespace tallyvane::mappers
