// A shared weekly pool (Grok), a seat's quota snapshots (GitHub Copilot) and capped credit
// windows with credit buckets (Command Code).
#include <algorithm>
#include <string>
#include <string_view>

#include "additional/mappers/mappers.hpp"
#include "additional/mappers/readers.hpp"
#include "util/calendar.hpp"
#include "util/json_read.hpp"

namespace tallyvane::mappers {
namespace {

// Maps three kinds of allowance to used shares with reset times, plus credit amounts. The Grok
// mapper accepts its pool only after checking the weekly period, the Copilot mapper turns each
// snapshot into a share or leaves it out, and the Command Code mapper pairs a used counter with
// its cap. The small helpers above the mappers settle which form of a time or limit is used. Reset
// times are in milliseconds since the epoch, and nullopt stands for one that could not be read.
constexpr std::int64_t k_ms_per_day = 86'400'000;

// An RFC 3339 time, else a plain "YYYY-MM-DD" date at midnight UTC.
std::optional<std::int64_t> copilot_reset(const Json& value) {
  // The full time is tried first because it is more exact than a date. A plain date becomes whole
  // days times 86,400,000, so 1970-01-02 gives 86,400,000. The constant is 64 bits wide, so the
  // product is as well.
  if (auto time = rfc3339_time(value)) return time;
  if (!value.is_string()) return std::nullopt;
  auto date = util::parse_date_text(value.get_ref<const std::string&>());
  if (!date) return std::nullopt;
  return util::days_from_civil(*date) * k_ms_per_day;
}

// A nullopt means there is no share to show. The tests for "no limit" must stay ahead of the
// percentage: a snapshot with remaining -1 and percent_remaining 100 would otherwise appear as a
// real allowance.
std::optional<double> copilot_share(const Json& snapshot) {
  if (is_json_true(member(snapshot, "unlimited"))) return std::nullopt;
  const Json& entitlement = member(snapshot, "entitlement");
  const Json& remaining = member(snapshot, "remaining");
  // Read as a signed amount so that zero and negative entitlements are seen and end the function
  // here. A missing entitlement passes, since the percentage may still be usable.
  if (auto total = signed_amount(entitlement); total && *total <= 0) return std::nullopt;
  if (auto left = signed_amount(remaining); left && *left == -1) return std::nullopt;  // -1 marks no limit

  // The vendor's own percentage is preferred. A missing one, or one above 100, falls through to
  // the two counters.
  if (auto left = safe_count(member(snapshot, "percent_remaining")); left && *left <= 100)
    return share_from_remaining_percent(*left);
  auto total = safe_count(entitlement);
  auto left = safe_count(remaining);
  if (!total || !left) return std::nullopt;
  // An entitlement of 300 with 120 remaining gives 180 used of 300. If more remains than the
  // entitlement, the used part is held at 0.
  return share_of_limit(std::max(*total - *left, 0.0), *total);
}

// The reset may come as a millisecond number or as RFC 3339 text; the number is tried first.
std::optional<std::int64_t> commandcode_reset(const Json& value) {
  if (auto millis = epoch_ms_integer(value)) return millis;
  return rfc3339_time(value);
}

}  // namespace

MappedUsage map_grok_usage(const UsageResponses& responses, const util::Clock&) {
  MappedUsage usage;
  usage.plan = json_label(path(responses, "settings", {"subscription_tier_display"}));

  const Json& config = path(responses, "billing", {"config"});
  const Json& period = member(config, "currentPeriod");
  const auto start = rfc3339_time(member(period, "start"));
  const auto end = rfc3339_time(member(period, "end"));
  // The share is labelled weekly, so it is used only with a weekly type and two readable times in
  // the right order. Otherwise the plan read above is returned alone, without cap or notice.
  if (!is_json_text(member(period, "type"), "USAGE_PERIOD_TYPE_WEEKLY") || !start || !end || *end <= *start) {
    return usage;
  }

  // The vendor leaves the share out while nothing of the pool is used.
  const Json* reported = util::find_member(&config, "creditUsagePercent");
  // Absent means 0 percent, but a value that is present and unreadable gives nullopt and no
  // metric, so bad data is not shown as an unused pool. The period check above has already shown
  // that `config` holds real data.
  const std::optional<double> used = reported ? safe_count(*reported) : 0.0;
  if (used) add_if(usage.metrics, make_metric("Shared weekly pool", share_from_used_percent(*used), end));
  add_if(usage.amounts,
         make_amount("Pay-as-you-go cap", safe_count(path(config, {"onDemandCap", "val"})), "credits", std::nullopt));
  usage.notice =
      "This weekly pool may also appear in Cursor. It is shown separately and is not added to a combined "
      "allowance.";
  return usage;
}

MappedUsage map_copilot_usage(const UsageResponses& responses, const util::Clock&) {
  struct Snapshot {
    std::string_view name;
    std::string_view label;
  };
  static constexpr Snapshot k_snapshots[] = {
      {"premium_interactions", "Credits"}, {"chat", "Chat"}, {"completions", "Completions"}};

  MappedUsage usage;
  const Json& quota = response(responses, "quota");
  usage.plan = json_label(member(quota, "copilot_plan"));

  // The answer carries one reset date for the whole quota, so all three snapshots share it.
  const auto reset = copilot_reset(member(quota, "quota_reset_date"));
  const Json& snapshots = member(quota, "quota_snapshots");
  for (const Snapshot& snapshot : k_snapshots)
    add_if(usage.metrics, make_metric(snapshot.label, copilot_share(member(snapshots, snapshot.name)), reset));

  // A seat billed to an organisation reports credits used but no personal allowance.
  if (is_json_true(member(quota, "token_based_billing")) && usage.metrics.empty()) {
    add_if(usage.amounts,
           make_amount("Personal credits used", safe_count(path(snapshots, {"premium_interactions", "credits_used"})),
                       "credits", std::nullopt));
    usage.notice =
        "This organization-managed seat does not report a personal percentage allowance. Organization "
        "billing is not requested.";
  }
  return usage;
}

MappedUsage map_commandcode_usage(const UsageResponses& responses, const util::Clock&) {
  MappedUsage usage;
  const Json& answer = response(responses, "credits");
  const Json& credits = member(answer, "credits");
  usage.plan = json_label(path(responses, "subscription", {"data", "planId"}));
  // The plan from the subscription answer comes first; the one inside the credits answer is used
  // only when that gave no label.
  if (!usage.plan) usage.plan = json_label(member(credits, "planId"));

  struct Window {
    std::string_view name;
    std::string_view label;
  };
  static constexpr Window k_windows[] = {{"fiveHour", "Session"}, {"weekly", "Weekly"}};
  const Json& windows = member(answer, "windowLimits");
  for (const Window& window : k_windows) {
    const Json& limits = member(windows, window.name);
    auto used = safe_count(member(limits, "used"));
    auto cap = safe_count(member(limits, "cap"));
    // A window lacking either counter is left out while the other is still read. With 45 used and
    // a cap of 60 the share is three quarters.
    if (used && cap) {
      add_if(usage.metrics,
             make_metric(window.label, share_of_limit(*used, *cap), commandcode_reset(member(limits, "resetAt"))));
    }
  }

  // The three credit buckets are added separately and never summed, so a missing one cannot
  // distort a total.
  add_if(usage.amounts, make_amount("Monthly credits remaining", safe_count(member(credits, "monthlyCredits")),
                                    "credits", std::nullopt));
  add_if(usage.amounts, make_amount("Purchased credits remaining", safe_count(member(credits, "purchasedCredits")),
                                    "credits", std::nullopt));
  add_if(usage.amounts,
         make_amount("Free credits remaining", safe_count(member(credits, "freeCredits")), "credits", std::nullopt));
  return usage;
}

}  // namespace tallyvane::mappers
