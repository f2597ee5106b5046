// Vendors that report what was spent and what is left in dollars (OpenRouter, Nous Portal), and a
// billing summary whose line items are summed per currency (Fireworks).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "additional/mappers/mappers.hpp"
#include "additional/mappers/readers.hpp"
#include "util/json_read.hpp"

namespace tallyvane::mappers {
namespace {

// Rows past this bound are left out of the totals, and the summary is then marked partial.
constexpr std::size_t k_max_line_items = 5000;
// Largest magnitude of the nano part, which thus always stays below one whole unit.
constexpr std::int64_t k_max_nanos = 999'999'999;

// used = limit - remaining, never below 0.
std::optional<double> share_of_remaining(double limit, double remaining) {
  // A limit of 20 with 5 remaining gives 75 percent, and 25 remaining gives 0. The upper side is
  // open: -5 remaining means 25 used, or 125 percent.
  return share_of_limit(std::max(limit - remaining, 0.0), limit);
}

// A money field of the billing summary: whole `units` and signed `nanos`, either one absent
// meaning 0. Text for nanos, a fractional unit or parts of opposite signs make the row unreadable.
std::optional<double> money_value(const Json& total_cost) {
  double units = 0;
  if (const Json* member = util::find_member(&total_cost, "units")) {
    // Units may also be decimal text such as "12", since signed_amount accepts it, while nanos
    // must be a JSON integer.
    auto read = signed_amount(*member);
    if (!read || std::trunc(*read) != *read) return std::nullopt;
    units = *read;
  }
  std::int64_t nanos = 0;
  if (const Json* member = util::find_member(&total_cost, "nanos")) {
    auto read = json_integer(*member);
    if (!read || *read < -k_max_nanos || *read > k_max_nanos) return std::nullopt;
    nanos = *read;
  }
  // The product is negative only when the signs differ, so -1 unit with 500'000'000 nanos is
  // refused. With 0 units either sign of nanos passes, and -500'000'000 gives -0.5.
  if (units * static_cast<double>(nanos) < 0) return std::nullopt;
  // 3 units and 250'000'000 nanos give 3.25.
  return units + static_cast<double>(nanos) / 1'000'000'000;
}

}  // namespace

// The `key` and `credits` answers are read independently, so if one is missing the entries from
// the other still appear. Neither a warning nor a notice is set here.
MappedUsage map_openrouter_usage(const UsageResponses& responses, const util::Clock&) {
  MappedUsage usage;
  const Json& key = path(responses, "key", {"data"});
  const Json& credits = path(responses, "credits", {"data"});

  // The plan stays empty unless the member is a real boolean; a missing flag is not taken as a
  // paid plan.
  if (const Json& free_tier = member(key, "is_free_tier"); free_tier.is_boolean())
    usage.plan = free_tier.get<bool>() ? "Free tier" : "Pay as you go";

  const auto total_credits = safe_count(member(credits, "total_credits"));
  const auto total_usage = safe_count(member(credits, "total_usage"));
  // Both figures are required because the balance is their difference. It may go below zero: 10 in
  // credits and 12.5 of usage give -2.5.
  if (total_credits && total_usage) {
    add_if(usage.amounts, make_amount("Account balance", *total_credits - *total_usage, "", "USD"));
    add_if(usage.amounts, make_amount("Account lifetime spend", total_usage, "", "USD"));
  }
  add_if(usage.amounts, make_amount("Key spend today", safe_count(member(key, "usage_daily")), "", "USD"));
  add_if(usage.amounts, make_amount("Key spend this week", safe_count(member(key, "usage_weekly")), "", "USD"));
  add_if(usage.amounts, make_amount("Key spend this month", safe_count(member(key, "usage_monthly")), "", "USD"));
  // Read as a signed amount, so an overspent key keeps its negative allowance and its share below
  // passes 100 percent.
  const auto remaining = signed_amount(member(key, "limit_remaining"));
  add_if(usage.amounts, make_amount("Key remaining allowance", remaining, "", "USD"));

  // A key without a positive limit has no allowance metric, though its remaining amount, if
  // readable, was already added above.
  if (auto limit = safe_count(member(key, "limit")); limit && *limit > 0 && remaining)
    add_if(usage.metrics, make_metric("Key allowance", share_of_remaining(*limit, *remaining), std::nullopt));
  return usage;
}

MappedUsage map_nous_usage(const UsageResponses& responses, const util::Clock&) {
  MappedUsage usage;
  const Json& billing = response(responses, "billing");
  const Json& cap = member(billing, "monthlyCap");
  const Json& current = path(responses, "subscription", {"current"});

  usage.plan = json_label(member(current, "tierName"));

  // Kept in variables because each figure serves twice, as an amount and as the input of a metric
  // further down.
  const auto spent = safe_count(member(cap, "spentThisMonthUsd"));
  const auto credits_remaining = safe_count(member(current, "creditsRemaining"));
  add_if(usage.amounts, make_amount("Balance", signed_amount(member(billing, "balanceUsd")), "", "USD"));
  add_if(usage.amounts, make_amount("Spend this month", spent, "", "USD"));
  add_if(usage.amounts, make_amount("Credits remaining", credits_remaining, "credits", std::nullopt));

  // No test for a positive limit is needed here, as share_of_limit gives none for 0 and add_if
  // then adds nothing.
  if (auto limit = safe_count(member(cap, "limitUsd")); spent && limit)
    add_if(usage.metrics, make_metric("Monthly cap", share_of_limit(*spent, *limit), std::nullopt));
  // 1000 monthly credits with 250 remaining give 75 percent used; more remaining than the monthly
  // total reads as 0. Of this mapper's two metrics only this one carries a reset time.
  if (auto total = safe_count(member(current, "monthlyCredits")); total && *total > 0 && credits_remaining) {
    add_if(usage.metrics, make_metric("Subscription credits", share_of_remaining(*total, *credits_remaining),
                                      rfc3339_time(member(current, "cycleEndsAt"))));
  }
  return usage;
}

MappedUsage map_fireworks_usage(const UsageResponses& responses, const util::Clock&) {
  MappedUsage usage;
  const Json& items = path(responses, "summary", {"lineItems"});
  // Without an array of line items the result stays empty, with no notice or warning, unlike the
  // empty array handled below.
  if (!items.is_array()) return usage;

  bool partial = items.size() > k_max_line_items;
  std::map<std::string, double> totals;  // by currency code, in byte order
  const std::size_t count = std::min(items.size(), k_max_line_items);
  for (std::size_t i = 0; i < count; ++i) {
    const Json& total_cost = member(items[i], "totalCost");
    auto code = json_currency_code(member(total_cost, "currencyCode"));
    // A bad currency code also leaves `value` empty, so the one test below covers both failures
    // and `*code` is valid after it.
    auto value = code ? money_value(total_cost) : std::nullopt;
    if (!value) {
      partial = true;
      continue;
    }
    // A currency shows only once one of its rows was summed: a row past the bound alone gives
    // no amount rather than a total of 0.
    auto total = totals.find(*code);
    // The sum is tested before it is stored. A row that would push the total out of range is
    // dropped and marks the summary partial, while the earlier total stays and later rows can
    // still be added.
    const double sum = *value + (total == totals.end() ? 0.0 : total->second);
    if (!std::isfinite(sum) || std::fabs(sum) > k_max_safe_count) {
      partial = true;
    } else if (total == totals.end()) {
      totals.emplace(std::move(*code), sum);
    } else {
      total->second = sum;
    }
  }

  for (const auto& [code, total] : totals)
    usage.amounts.push_back(Amount{"Rated cost \u00b7 30 UTC days", total, code, ""});
  // Only a truly empty list reports 0 items. A list whose rows were all unreadable shows no amount
  // and is marked partial instead.
  if (items.empty()) usage.amounts.push_back(Amount{"Rated billing line items", 0, std::nullopt, "items"});

  const std::string summary =
      "Fireworks rated billing summary for the last 30 UTC dates, including today. Daily costs can arrive late. This "
      "is not a credit balance, Fire Pass quota or paid invoice, and is not added to local Cost estimates.";
  usage.notice = partial ? "Partial summary: some billing rows could not be interpreted. " + summary : summary;
  usage.warning = partial;
  return usage;
}

}  // namespace tallyvane::mappers
