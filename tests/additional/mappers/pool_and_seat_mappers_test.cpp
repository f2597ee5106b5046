/*
 * Checks map_grok_usage, map_copilot_usage and map_commandcode_usage, whose answers mix shared
 * pools, personal quotas, organization seats and credit buckets. Helpers build the usual JSON
 * around the members a case varies, and expect_mapped compares the mapped lines, plan and notice
 * with each row. Grok and Command Code can combine two answers, keyed by request name through
 * answers(), with the plan coming from the second; Copilot reads a single one. Resets are expected
 * as milliseconds since the Unix epoch, whatever form the answer gave them in.
 */
#include <gtest/gtest.h>

#include <string>

#include "additional/mappers/mappers.hpp"
#include "support/mapper_outputs.hpp"

namespace tallyvane::mappers {
namespace {

using testing::answer;
using testing::answers;
using testing::expect_mapped;
using testing::Texts;

// Tied to a valid weekly period, not to a readable share: a null share still brings this notice,
// while another period type does not.
constexpr const char* k_grok_notice =
    "This weekly pool may also appear in Cursor. It is shown separately and is not added to a combined allowance.";

// A billing answer in a period from 2025-12-25 to 2026-01-01 UTC, with extra `config` members.
std::string grok_billing(const std::string& config, const std::string& type = "USAGE_PERIOD_TYPE_WEEKLY",
                         const std::string& end = "2026-01-01T00:00:00Z") {
  // The comma is added only when there are extra members, since a trailing one would make the JSON
  // invalid. The start is fixed, so a case can test an empty period by passing the same time as
  // the end.
  return R"({"config":{"currentPeriod":{"type":")" + type + R"(","start":"2025-12-25T00:00:00Z","end":")" + end +
         R"("})" + (config.empty() ? "" : "," + config) + "}}";
}

// The period is the gate: its type must be weekly and its end must be a time later than its start.
// Otherwise the pool and the notice are left out, but the plan from the settings answer remains.
TEST(GrokMapper, ReadsTheSharedPoolOnlyInAWeeklyPeriod) {
  // Midnight UTC on 2026-01-01, the default period end of grok_billing.
  const std::string reset = " reset 1767225600000";
  // An absent creditUsagePercent means 0%, whereas null or a negative value means no window at
  // all. The cap is read from the "val" member of an object, so a bare 500 gives no line. The long
  // decimal on the first row is the double result of 0.07 times 100, not a rounding aim.
  expect_mapped(
      map_grok_usage,
      {
          {.name = "pool and cap",
           .responses = answers({{"billing", grok_billing(R"("creditUsagePercent":7,"onDemandCap":{"val":"500"})")},
                                 {"settings", R"({"subscription_tier_display":"SuperGrok"})"}}),
           .lines = {"Shared weekly pool 7.000000000000001%" + reset, "Pay-as-you-go cap 500 credits"},
           .plan = "SuperGrok",
           .notice = k_grok_notice},
          {.name = "no share reported is 0 %",
           .responses = answer("billing", grok_billing("")),
           .lines = {"Shared weekly pool 0%" + reset},
           .notice = k_grok_notice},
          {.name = "a share past 100 is not clamped",
           .responses = answer("billing", grok_billing(R"("creditUsagePercent":"130")")),
           .lines = {"Shared weekly pool 130%" + reset},
           .notice = k_grok_notice},
          {.name = "a null or negative share gives no window",
           .responses = answer("billing", grok_billing(R"("creditUsagePercent":null,"onDemandCap":500)")),
           .lines = {},
           .notice = k_grok_notice},
          {.name = "negative share",
           .responses = answer("billing", grok_billing(R"("creditUsagePercent":-5)")),
           .lines = {},
           .notice = k_grok_notice},
          {.name = "another period type",
           .responses = answers({{"billing", grok_billing(R"("creditUsagePercent":7)", "USAGE_PERIOD_TYPE_MONTHLY")},
                                 {"settings", R"({"subscription_tier_display":"SuperGrok"})"}}),
           .lines = {},
           .plan = "SuperGrok"},
          {.name = "a period that ends as it starts",
           .responses = answer("billing", grok_billing(R"("creditUsagePercent":7)", "USAGE_PERIOD_TYPE_WEEKLY",
                                                       "2025-12-25T00:00:00Z")),
           .lines = {}},
          {.name = "a period end that is not a time",
           .responses =
               answer("billing", grok_billing(R"("creditUsagePercent":7)", "USAGE_PERIOD_TYPE_WEEKLY", "next week")),
           .lines = {}},
      },
      {}, Texts::checked);
}

// The first argument fills quota_snapshots; the second adds members beside it, such as the billing
// flag.
std::string copilot(const std::string& snapshots, const std::string& extra = "") {
  // Plan and reset date are fixed here, so cases that test other reset forms write the whole body
  // themselves.
  return R"({"copilot_plan":"individual","quota_reset_date":"2025-08-01","quota_snapshots":{)" + snapshots + "}" +
         (extra.empty() ? "" : "," + extra) + "}";
}

// A snapshot gives the used share, 100 minus percent_remaining, so 25 becomes 75%. If that
// percentage is unusable, the share is worked out from entitlement and remaining, which both have
// to be present.
TEST(CopilotMapper, ReadsThePersonalQuotaSnapshots) {
  // A date without a time is taken as midnight UTC.
  const std::string reset = " reset 1754006400000";  // 2025-08-01T00:00:00Z
  // A percentage of 150 is out of range, so the counts decide: 330 remaining of 300 gives 0%, and
  // 40 of "100" gives 60%. A remaining count of -1 means no limit in each of its number forms and
  // even beats a valid percent_remaining of 50. An entitlement of 0 yields no window rather than a
  // division by zero. An unreadable reset date costs only the reset, not the line.
  expect_mapped(
      map_copilot_usage,
      {
          {.name = "unlimited and empty snapshots are skipped",
           .responses = answer("quota", copilot(R"("premium_interactions":{"percent_remaining":25,"entitlement":300},
                                                   "chat":{"unlimited":true,"percent_remaining":10},
                                                   "completions":{"entitlement":0,"remaining":0})")),
           .lines = {"Credits 75%" + reset},
           .plan = "individual"},
          {.name = "counts when the percentage is out of range",
           .responses = answer("quota", copilot(R"("premium_interactions":{"percent_remaining":150,"entitlement":300,
                                                                            "remaining":330},
                                                   "chat":{"entitlement":"100","remaining":40})")),
           .lines = {"Credits 0%" + reset, "Chat 60%" + reset},
           .plan = "individual"},
          {.name = "a remaining count of -1 marks no limit",
           .responses = answer("quota", copilot(R"("premium_interactions":{"entitlement":300,"remaining":-1},
                                                   "chat":{"entitlement":300,"remaining":"-1.0","percent_remaining":50},
                                                   "completions":{"entitlement":300,"remaining":-1.0})")),
           .lines = {},
           .plan = "individual"},
          {.name = "a snapshot without usable numbers",
           .responses = answer("quota", copilot(R"("chat":{"entitlement":100},"completions":{"remaining":5})")),
           .lines = {},
           .plan = "individual"},
          {.name = "an RFC 3339 reset",
           .responses = answer("quota", R"({"quota_reset_date":"2026-01-01T00:00:00Z",
                                            "quota_snapshots":{"chat":{"percent_remaining":"40"}}})"),
           .lines = {"Chat 60% reset 1767225600000"}},
          {.name = "a reset that is neither a time nor a date",
           .responses = answer("quota", R"({"quota_reset_date":"2025-8-1",
                                            "quota_snapshots":{"chat":{"percent_remaining":40}}})"),
           .lines = {"Chat 60%"}},
      },
      {}, Texts::checked);
}

// The seat notice is a fallback: it needs token_based_billing to be the boolean true and no
// personal window to be found. Only then is credits_used reported as well.
TEST(CopilotMapper, ExplainsAnOrganizationSeatWithoutAPersonalAllowance) {
  // Also expected when credits_used is negative and gives no line, because the notice explains the
  // empty result.
  const std::string seat_notice =
      "This organization-managed seat does not report a personal percentage allowance. Organization billing is not "
      "requested.";
  // In the third case the chat quota gives a window, so the 5 credits used and the notice both
  // stay out. The first case shows that an unlimited snapshot, skipped as a window, is still
  // searched for credits_used. The flag as the text "true" has no effect.
  expect_mapped(
      map_copilot_usage,
      {
          {.name = "credits used",
           .responses = answer("quota", copilot(R"("premium_interactions":{"unlimited":true,"credits_used":"42.5"})",
                                                R"("token_based_billing":true)")),
           .lines = {"Personal credits used 42.5 credits"},
           .plan = "individual",
           .notice = seat_notice},
          {.name = "no credits used",
           .responses = answer(
               "quota", copilot(R"("premium_interactions":{"credits_used":-1})", R"("token_based_billing":true)")),
           .lines = {},
           .plan = "individual",
           .notice = seat_notice},
          {.name = "a seat with an allowance",
           .responses = answer("quota", copilot(R"("chat":{"percent_remaining":40},
                                                   "premium_interactions":{"credits_used":5})",
                                                R"("token_based_billing":true)")),
           .lines = {"Chat 60% reset 1754006400000"},
           .plan = "individual"},
          {.name = "billing flag as text",
           .responses = answer(
               "quota", copilot(R"("premium_interactions":{"credits_used":5})", R"("token_based_billing":"true")")),
           .lines = {},
           .plan = "individual"},
      },
      {}, Texts::checked);
}

// A window needs a positive cap and a used count that is not negative; 120 of 100 stays at 120%.
// Credit buckets are amounts only, shown at 0 but not below it.
TEST(CommandCodeMapper, ReadsCappedWindowsAndCreditBuckets) {
  // A reset may be an RFC 3339 time or an integer in milliseconds. A value in seconds or a
  // floating number leaves the window without a reset, and a reset long past is kept as given. The
  // plan from the subscription answer wins, here "pro" over "free"; an empty name falls back to
  // the credits answer. Names of 121 characters are refused in both places, which leaves no plan
  // but does not affect the credit line.
  expect_mapped(
      map_commandcode_usage,
      {
          {.name = "every figure",
           .responses = answers({{"credits",
                                  R"({"windowLimits":{"fiveHour":{"used":120,"cap":100,"resetAt":1767225600000},
                                     "weekly":{"used":"10","cap":100,"resetAt":"2026-01-01T00:00:00Z"}},
                     "credits":{"planId":"free","monthlyCredits":50,"purchasedCredits":"20","freeCredits":0}})"},
                                 {"subscription", R"({"data":{"planId":"pro"}})"}}),
           .lines = {"Session 120% reset 1767225600000", "Weekly 10% reset 1767225600000",
                     "Monthly credits remaining 50 credits", "Purchased credits remaining 20 credits",
                     "Free credits remaining 0 credits"},
           .plan = "pro"},
          {.name = "the earliest millisecond reset, long past, is kept",
           .responses = answer("credits", R"({"windowLimits":{"weekly":{"used":1,"cap":2,"resetAt":1000000000000}}})"),
           .lines = {"Weekly 50% reset 1000000000000"}},
          {.name = "resets in seconds or as floating numbers are not read",
           .responses = answer("credits", R"({"windowLimits":{"fiveHour":{"used":1,"cap":4,"resetAt":1767225600},
                                                              "weekly":{"used":1,"cap":2,"resetAt":1.7672256e12}}})"),
           .lines = {"Session 25%", "Weekly 50%"}},
          {.name = "no window without a positive cap; the plan from the credits",
           .responses = answers({{"credits", R"({"windowLimits":{"fiveHour":{"used":1,"cap":0},"weekly":{"used":-1,
                                                 "cap":5}},"credits":{"planId":"free","freeCredits":-3}})"},
                                 {"subscription", R"({"data":{"planId":""}})"}}),
           .lines = {},
           .plan = "free"},
          {.name = "plan names that are too long",
           .responses =
               answers({{"credits", R"({"credits":{"planId":")" + std::string(121, 'x') + R"(","monthlyCredits":1}})"},
                        {"subscription", R"({"data":{"planId":")" + std::string(121, 'x') + R"("}})"}}),
           .lines = {"Monthly credits remaining 1 credits"}},
      },
      {}, Texts::checked);
}

}  // namespace
}  // namespace tallyvane::mappers
