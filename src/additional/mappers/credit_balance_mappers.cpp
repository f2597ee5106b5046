// Credit-billed vendors: money and energy balances, and the one allowance window each reports
// (Pioneer, Neuralwatt, Vercel).
#include <algorithm>
#include <string>

#include "additional/mappers/mappers.hpp"
#include "additional/mappers/readers.hpp"

namespace tallyvane::mappers {

// Turns billing answers into money or energy amounts and, for Pioneer and Neuralwatt, one used
// share. Each mapper reads its own answer and shares no state with the others. Figures that can be
// overdrawn are read as signed amounts, while spend, limits and usage must pass as counts. Each
// amount is added on its own, so a missing field does not hide the others.
MappedUsage map_pioneer_usage(const UsageResponses& responses, const util::Clock&) {
  MappedUsage usage;
  const Json& billing = response(responses, "billing");
  usage.plan = json_label(member(billing, "payment_plan"));

  // Money members are in cents.
  const Json& free_remaining = member(billing, "free_tier_remaining");
  // The same member is read twice with different readers: as a signed amount for display here, so
  // that a negative balance can show, and as a count for the window below. 1250 cents are shown as
  // 12.5 dollars.
  if (auto cents = signed_amount(free_remaining))
    add_if(usage.amounts, make_amount("Free credits remaining", *cents / 100, "", "USD"));
  if (auto cents = safe_count(member(billing, "total_usage")))
    add_if(usage.amounts, make_amount("Reported usage", *cents / 100, "", "USD"));

  // The window compares the raw cent figures.
  auto limit = safe_count(member(billing, "credit_limit"));
  auto remaining = safe_count(free_remaining);
  if (limit && remaining) {
    // A limit of 2000 with 500 remaining gives 1500 used of 2000; cents cancel out in the share.
    // When more remains than the limit, say 2500, max() makes the used part 0 instead of -500.
    add_if(usage.metrics, make_metric("Free credit allowance",
                                      share_of_limit(std::max(*limit - *remaining, 0.0), *limit), std::nullopt));
  }
  return usage;
}

MappedUsage map_neuralwatt_usage(const UsageResponses& responses, const util::Clock&) {
  MappedUsage usage;
  const Json& quota = response(responses, "quota");
  const Json& subscription = member(quota, "subscription");
  usage.plan = json_label(member(subscription, "plan"));

  // These figures are already in dollars, as their names end in "_usd", so they are not divided by
  // 100.
  add_if(usage.amounts,
         make_amount("Credit balance", signed_amount(path(quota, {"balance", "credits_remaining_usd"})), "", "USD"));
  add_if(usage.amounts,
         make_amount("Spend this month", safe_count(path(quota, {"usage", "current_month", "cost_usd"})), "", "USD"));

  auto used = safe_count(member(subscription, "kwh_used"));
  auto included = safe_count(member(subscription, "kwh_included"));
  // Both figures are needed for the share. The remaining energy below is taken from its own
  // member, not worked out from these two, so it can appear without the window.
  if (used && included) {
    add_if(usage.metrics, make_metric("Billing-period energy", share_of_limit(*used, *included),
                                      rfc3339_time(member(subscription, "current_period_end"))));
  }
  add_if(usage.amounts,
         make_amount("Energy remaining", signed_amount(member(subscription, "kwh_remaining")), "kWh", std::nullopt));

  // A missing status does not warn; only a text other than "active" does. What was added above is
  // kept.
  if (const Json& status = member(subscription, "status"); status.is_string() && !is_json_text(status, "active")) {
    usage.warning = true;
    usage.notice = "Neuralwatt does not report an active subscription. Available balances are shown.";
  }
  return usage;
}

// Two dollar amounts are all that is read here; no plan or window is set.
MappedUsage map_vercel_usage(const UsageResponses& responses, const util::Clock&) {
  MappedUsage usage;
  const Json& credits = response(responses, "credits");
  add_if(usage.amounts, make_amount("Team credit balance", signed_amount(member(credits, "balance")), "", "USD"));
  add_if(usage.amounts, make_amount("Team lifetime spend", safe_count(member(credits, "total_used")), "", "USD"));
  return usage;
}

}  // namespace tallyvane::mappers
