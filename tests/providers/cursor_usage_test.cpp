/*
 * Turns Cursor's usage answer into windows: the monthly allowance or a split by model first,
 * on-demand spending after it. The end of the billing cycle is worked out separately and becomes
 * the reset time of each window. The tests call the cycle and window functions directly, then the
 * shared mapper, which adds the name and plan and fails when usage is disabled or no window
 * remains.
 */
#include "providers/cursor_usage.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "providers/live_usage.hpp"

namespace tallyvane::providers {
namespace {

using Json = nlohmann::json;
using core::Metric;

constexpr std::int64_t k_cycle_end = 1'767'225'600'000;  // 2026-01-01T00:00:00Z

// The default reset time fits the cycle end that the window table puts into its answers. No period
// is expected, unlike for Codex windows.
Metric window(std::string label, double used, std::optional<std::int64_t> reset_at = k_cycle_end) {
  return Metric{std::move(label), used, reset_at, std::nullopt};
}

TEST(CursorCycleEnd, TakesTimeTextThenMillisecondsThenTheDateMember) {
  struct Case {
    const char* answer;
    std::optional<std::int64_t> end;
  };
  // The first member is tried as time text, then as milliseconds, given as a number or as digits
  // in text, with any fraction cut off. 9223372036854775808 is one past the largest signed 64-bit
  // value and is brought down to it, while 1e19 and negative numbers are passed over for the date
  // member. That member counts only as time text, so the number in the "soon" row gives no end. An
  // offset is applied: 01:00 at +01:00 is midnight UTC.
  const Case cases[] = {
      {R"({"billingCycleEnd": "2026-01-01T00:00:00Z", "billingCycleEndDate": "2025-01-01T00:00:00Z"})", k_cycle_end},
      {R"({"billingCycleEnd": "1767225600000"})", k_cycle_end},
      {R"({"billingCycleEnd": 1767225600000.9})", k_cycle_end},
      {R"({"billingCycleEnd": 9223372036854775808})", std::numeric_limits<std::int64_t>::max()},
      {R"({"billingCycleEnd": 1e19, "billingCycleEndDate": "2026-01-01T00:00:00Z"})", k_cycle_end},
      {R"({"billingCycleEnd": -5, "billingCycleEndDate": "2026-01-01T00:00:00Z"})", k_cycle_end},
      {R"({"billingCycleEndDate": "2026-01-01T01:00:00+01:00"})", k_cycle_end},
      {R"({"billingCycleEnd": "soon", "billingCycleEndDate": 1767225600000})", std::nullopt},
      {"{}", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(cursor_cycle_end(Json::parse(c.answer)), c.end);
  }
}

// The total share is used first. Otherwise a team with both shares gets the split, and other
// accounts get spend divided by the limit, 500 / 2000 = 25 percent, even if "remaining" disagrees.
// Without a spend, limit minus remaining is used and held at zero: 2000 - 2500 gives 0, not -25.
// When no monthly share results, the split is the fallback; it needs both shares, and if both are
// zero also a spend of zero.
TEST(CursorUsageWindows, ReadsMonthlyOrTheModelSplitThenOnDemand) {
  struct Case {
    const char* what;
    // Both usage texts are parsed as JSON, so "null" puts a JSON null in the answer instead of
    // leaving the member out.
    const char* plan_usage;
    const char* spend_limit_usage;
    std::vector<Metric> metrics;
  };
  // On-demand spending follows similar rules: used over limit, 150 / 100 = 150 percent, or limit
  // minus remaining, (100 - 30) / 100 = 70 percent, never below zero. An individual limit above
  // zero settles the choice even when it has no amounts, so the pooled limit is read only if the
  // individual one is zero or missing. In the overflow rows, 5 / 1e-310 * 100 is 5e312, beyond the
  // largest double of about 1.8e308.
  const Case cases[] = {
      {"the total share wins over the split",
       R"({"totalPercentUsed": 40, "autoPercentUsed": 10, "apiPercentUsed": 5})",
       "null",
       {window("Monthly", 40)}},
      {"spend over the limit",
       R"({"limit": 2000, "totalSpend": 500, "remaining": 0})",
       "null",
       {window("Monthly", 25)}},
      {"limit minus remaining, never below zero",
       R"({"limit": 2000, "remaining": 2500})",
       "null",
       {window("Monthly", 0)}},
      {"spending beyond the limit is not clamped",
       R"({"limit": "10", "totalSpend": "15"})",
       "null",
       {window("Monthly", 150)}},
      {"a team account with a split shows the split",
       R"({"autoPercentUsed": 10, "apiPercentUsed": 5, "limit": 100, "totalSpend": 50})",
       R"({"limitType": "team"})",
       {window("Cursor models", 10), window("Other models", 5)}},
      {"a pooled limit makes a team account",
       R"({"autoPercentUsed": 10, "apiPercentUsed": 0, "limit": 100, "totalSpend": 50})",
       R"({"pooledLimit": 100, "pooledUsed": 20})",
       {window("Cursor models", 10), window("Other models", 0), window("On-demand (team)", 20)}},
      {"without a team the limit makes Monthly",
       R"({"autoPercentUsed": 10, "apiPercentUsed": 5, "limit": 100, "totalSpend": 50})",
       "null",
       {window("Monthly", 50)}},
      {"zero shares split only with zero spend",
       R"({"autoPercentUsed": 0, "apiPercentUsed": 0, "totalSpend": 0})",
       "null",
       {window("Cursor models", 0), window("Other models", 0)}},
      {"zero shares and some spend give nothing",
       R"({"autoPercentUsed": 0, "apiPercentUsed": 0, "totalSpend": 3})",
       "null",
       {}},
      {"one share alone makes no split", R"({"autoPercentUsed": 10})", "null", {}},
      {"the individual limit, used",
       "null",
       R"({"individualLimit": 100, "individualUsed": 150})",
       {window("On-demand", 150)}},
      {"the individual limit, remaining",
       "null",
       R"({"individualLimit": 100, "individualRemaining": 30})",
       {window("On-demand", 70)}},
      {"a team's individual limit",
       "null",
       R"({"limitType": "team", "individualLimit": 100, "individualUsed": 10})",
       {window("On-demand (team)", 10)}},
      {"the pooled limit when the individual one is zero",
       "null",
       R"({"individualLimit": 0, "pooledLimit": 100, "pooledUsed": 50})",
       {window("On-demand (team)", 50)}},
      {"pooled remaining", "null", R"({"pooledLimit": 100, "pooledRemaining": 120})", {window("On-demand (team)", 0)}},
      {"an individual limit without amounts hides the pooled one",
       "null",
       R"({"individualLimit": 100, "pooledLimit": 100, "pooledUsed": 50})",
       {}},
      // A limit so small that the share overflows to infinity makes no window, for the monthly
      // allowance as for on-demand spending; a shown or saved infinity would be no reading.
      {"an infinite monthly share",
       R"({"limit": 1e-310, "totalSpend": 5})",
       R"({"individualLimit": 100, "individualUsed": 10})",
       {window("On-demand", 10)}},
      {"an infinite monthly share falls back to the split",
       R"({"limit": 1e-310, "totalSpend": 5, "autoPercentUsed": 3, "apiPercentUsed": 4})",
       "null",
       {window("Cursor models", 3), window("Other models", 4)}},
      {"an infinite on-demand share",
       R"({"totalPercentUsed": 1})",
       R"({"individualLimit": 1e-310, "individualUsed": 1})",
       {window("Monthly", 1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Json answer = {{"billingCycleEnd", "2026-01-01T00:00:00Z"},
                         {"planUsage", Json::parse(c.plan_usage)},
                         {"spendLimitUsage", Json::parse(c.spend_limit_usage)}};
    auto metrics = cursor_usage_windows(answer);
    // An empty list counts as success at this level; turning it into k_no_usage_limits is left to
    // the mapper, as the next test shows.
    ASSERT_TRUE(metrics) << metrics.error();
    EXPECT_EQ(*metrics, c.metrics);
  }
}

TEST(MapLiveUsage, CursorAnswersWithoutAllowanceOrWindowsFail) {
  // The 40 percent would make a valid window, so the error can only come from "enabled" being
  // false.
  EXPECT_EQ(map_live_usage(core::CoreProvider::cursor,
                           Json::parse(R"({"enabled": false, "planUsage": {"totalPercentUsed": 40}})"), 42)
                .error(),
            k_no_cursor_allowance);
  EXPECT_EQ(map_live_usage(core::CoreProvider::cursor,
                           Json::parse(R"({"planUsage": {"limit": 1e-310, "totalSpend": 5}})"), 42)
                .error(),
            k_no_usage_limits);

  // The text "no" is not the boolean false and does not disable the reading.
  auto reading = map_live_usage(core::CoreProvider::cursor,
                                Json::parse(R"({"enabled": "no", "planUsage": {"totalPercentUsed": 40}})"), 42);
  ASSERT_TRUE(reading) << reading.error();
  // This answer has no cycle end, so the window is kept without a reset time.
  EXPECT_EQ(reading->metrics, std::vector<Metric>{window("Monthly", 40, std::nullopt)});
  EXPECT_EQ(reading->name, "Cursor");
  // The answer names no plan, and this is the text expected in its place.
  EXPECT_EQ(reading->plan, "Subscription");
  EXPECT_FALSE(reading->claude_extra_usage);
}

}  // namespace
}  // namespace tallyvane::providers
