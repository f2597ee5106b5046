#include "providers/claude_usage.hpp"

#include <gtest/gtest.h>

#include "providers/live_usage.hpp"

namespace tallyvane::providers {
namespace {

using Json = nlohmann::json;
using core::ClaudeExtraUsage;
using core::Metric;

constexpr std::int64_t k_new_year = 1'735'689'600'000;  // 2025-01-01T00:00:00Z
constexpr std::int64_t k_hour = 3'600'000;

TEST(ClaudeUsageWindows, ReadsTheWindowTableAndTheScopedWeeklyFamilies) {
  struct Case {
    const char* what;
    const char* answer;
    std::vector<Metric> metrics;
  };
  const Case cases[] = {
      {"one window, a null one left out",
       R"({"five_hour": {"utilization": 37.5, "resets_at": "2025-01-01T00:00:00Z"}, "seven_day": null})",
       {{"Session", 37.5, k_new_year, 300}}},
      {"shares as decimal text, negative shares dropped, unreadable reset times left out",
       R"({"five_hour": {"utilization": "80", "resets_at": "2025-01-01T01:00:00.9+01:00"},
           "seven_day": {"utilization": -2, "resets_at": "2025-01-01T00:00:00Z"},
           "seven_day_sonnet": {"utilization": 5, "resets_at": "next week"},
           "seven_day_opus": {"resets_at": "2025-01-01T00:00:00Z"}})",
       {{"Session", 80, k_new_year + 900, 300}, {"Sonnet", 5, std::nullopt, 10080}}},
      {"a usable Sonnet limit replaces its window and moves to the end",
       R"({"five_hour": {"utilization": 1}, "seven_day": {"utilization": 2}, "seven_day_sonnet": {"utilization": 3},
           "seven_day_opus": {"utilization": 4},
           "limits": [{"kind": "weekly_scoped", "scope": {"model": {"display_name": "Sonnet"}}, "percent": 30,
                       "resets_at": "2025-01-01T02:00:00Z"}]})",
       {{"Session", 1, std::nullopt, 300},
        {"Weekly", 2, std::nullopt, 10080},
        {"Opus", 4, std::nullopt, 10080},
        {"Sonnet", 30, k_new_year + 2 * k_hour, 10080}}},
      {"names match exactly; other kinds, non-objects and a limits object are passed over",
       R"({"seven_day_opus": {"utilization": 4},
           "limits": [7, {"kind": "weekly", "scope": {"model": {"display_name": "Opus"}}, "percent": 1},
                      {"kind": "weekly_scoped", "scope": {"model": {"display_name": "opus"}}, "percent": 2},
                      {"kind": "weekly_scoped", "scope": {"model": {"display_name": "Opus 4"}}, "percent": 3},
                      {"kind": "weekly_scoped", "scope": {"model": {"display_name": "Opus"}}, "percent": "40"}]})",
       {{"Opus", 40, std::nullopt, 10080}}},
      {"the first entry of a family decides, even when its share is unusable",
       R"({"seven_day_sonnet": {"utilization": 3},
           "limits": [{"kind": "weekly_scoped", "scope": {"model": {"display_name": "Sonnet"}}, "percent": "x"},
                      {"kind": "weekly_scoped", "scope": {"model": {"display_name": "Sonnet"}}, "percent": 50}]})",
       {{"Sonnet", 3, std::nullopt, 10080}}},
      {"Fable has no window of its own and comes last",
       R"({"five_hour": {"utilization": 9},
           "limits": [{"kind": "weekly_scoped", "scope": {"model": {"display_name": "Fable"}}, "percent": 12},
                      {"kind": "weekly_scoped", "scope": {"model": {"display_name": "Sonnet"}}, "percent": 6}]})",
       {{"Session", 9, std::nullopt, 300}, {"Sonnet", 6, std::nullopt, 10080}, {"Fable", 12, std::nullopt, 10080}}},
      {"limits that are not an array",
       R"({"five_hour": {"utilization": 150},
           "limits": {"kind": "weekly_scoped", "scope": {"model": {"display_name": "Sonnet"}}, "percent": 1}})",
       {{"Session", 150, std::nullopt, 300}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(claude_usage_windows(Json::parse(c.answer)).metrics, c.metrics);
  }
}

TEST(ClaudeExtraUsage, NeedsTheCurrencyAndDecimalsForTheAmounts) {
  struct Case {
    const char* extra_usage;
    std::optional<ClaudeExtraUsage> expected;
  };
  const Case cases[] = {
      {R"({"is_enabled": true, "currency": "USD", "decimal_places": 2, "used_credits": 1234, "monthly_limit": 5000})",
       ClaudeExtraUsage{12.34, 50, "USD", 2}},
      {R"({"is_enabled": true, "currency": "EUR", "decimal_places": 0, "used_credits": "7", "monthly_limit": -1})",
       ClaudeExtraUsage{7, std::nullopt, "EUR", 0}},
      {R"({"is_enabled": true, "currency": "USD", "decimal_places": 6, "used_credits": 9007199254740992,
           "monthly_limit": 9007199254740991})",
       ClaudeExtraUsage{std::nullopt, 9007199254.740991, "USD", 6}},
      {R"({"is_enabled": true, "currency": "usd", "decimal_places": 2, "used_credits": 1234, "monthly_limit": 5000})",
       ClaudeExtraUsage{std::nullopt, std::nullopt, std::nullopt, 2}},
      {R"({"is_enabled": true, "currency": "USD", "decimal_places": 7, "used_credits": 1234})",
       ClaudeExtraUsage{std::nullopt, std::nullopt, "USD", std::nullopt}},
      {R"({"is_enabled": true, "currency": "USDT", "decimal_places": 2.0, "used_credits": 1234})", ClaudeExtraUsage{}},
      {R"({"is_enabled": true, "currency": "USD", "decimal_places": -1})",
       ClaudeExtraUsage{std::nullopt, std::nullopt, "USD", std::nullopt}},
      {R"({"is_enabled": "true", "currency": "USD", "decimal_places": 2, "used_credits": 1})", std::nullopt},
      {R"({"is_enabled": false, "currency": "USD", "decimal_places": 2, "used_credits": 1})", std::nullopt},
      {"null", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra_usage);
    const Json answer = {{"extra_usage", Json::parse(c.extra_usage)}};
    EXPECT_EQ(claude_extra_usage(answer), c.expected);
  }
}

TEST(MapLiveUsage, ClaudeAnswerWithoutWindowsNeedsSpentExtraUsage) {
  auto spending = map_live_usage(
      core::CoreProvider::claude,
      Json::parse(
          R"({"extra_usage": {"is_enabled": true, "currency": "USD", "decimal_places": 2, "used_credits": 250}})"),
      42);
  ASSERT_TRUE(spending) << spending.error();
  EXPECT_TRUE(spending->metrics.empty());
  EXPECT_EQ(spending->claude_extra_usage, (ClaudeExtraUsage{2.5, std::nullopt, "USD", 2}));
  EXPECT_EQ(spending->name, "Claude");
  EXPECT_EQ(spending->plan, "Subscription");
  EXPECT_EQ(spending->fetched_at, 42);

  auto nothing = map_live_usage(
      core::CoreProvider::claude,
      Json::parse(R"({"extra_usage": {"is_enabled": true, "currency": "USD", "decimal_places": 2}})"), 42);
  EXPECT_EQ(nothing.error(), k_no_usage_limits);
}

}  // namespace
}  // namespace tallyvane::providers
