/*
 * Feeds canned JSON responses to the mappers of four providers and compares what they report as
 * short text lines. expect_mapped takes a mapper and a table of cases, each with a label, the
 * responses and the expected lines; an empty list means that nothing may be reported. The
 * percentages in those lines are shares used, and reset times appear in Unix milliseconds whatever
 * form the response gave them. Plans and notices are checked by separate calls to the mapper.
 */
#include <gtest/gtest.h>

#include <string>

#include "additional/mappers/mappers.hpp"
#include "additional/mappers/readers.hpp"
#include "support/mapper_outputs.hpp"

namespace tallyvane::mappers {
namespace {

using testing::answer;
using testing::expect_mapped;

// The doubled braces come out of fmt as single ones, and only the lone {} takes plan_status. The
// argument must be a complete JSON value: {"a":1} gives {"userStatus":{"planStatus":{"a":1}}}.
additional::UsageResponses windsurf(std::string_view plan_status) {
  return answer("status", fmt::format(R"({{"userStatus":{{"planStatus":{}}}}})", plan_status));
}

// The response gives the share that remains, so "40" is reported as 60% used and 100 as 0%. The
// extra balance is in millionths: "2500000" becomes 2.5 USD. Seconds are multiplied by 1000 for
// the reset, and numbers may arrive as text.
TEST(WindsurfMapper, ReportsDailyAndWeeklyQuotasAndTheExtraBalance) {
  // A weekly percentage that is absent beside a usable weekly reset means a used-up week, 100%.
  // The daily window has no such rule, so its reset alone reports nothing. A weekly percentage
  // that is null or out of range is not the same as an absent one and drops the window. A
  // fractional reset is unusable: it costs a window with a percentage only its reset time, but it
  // leaves an absent weekly percentage with nothing to stand on.
  expect_mapped(map_windsurf_usage,
                {
                    {"both windows",
                     windsurf(R"({"dailyQuotaRemainingPercent":"40","dailyQuotaResetAtUnix":1767312000,)"
                              R"("weeklyQuotaRemainingPercent":100,"weeklyQuotaResetAtUnix":"1767312000",)"
                              R"("overageBalanceMicros":"2500000"})"),
                     {"Daily 60% reset 1767312000000", "Weekly 0% reset 1767312000000", "Extra balance 2.5 USD"}},
                    {"daily hidden",
                     windsurf(R"({"planInfo":{"hideDailyQuota":true},"dailyQuotaRemainingPercent":40,)"
                              R"("weeklyQuotaRemainingPercent":40,"overageBalanceMicros":0})"),
                     {"Weekly 60%", "Extra balance 0 USD"}},
                    {"hidden only by the JSON flag",
                     windsurf(R"({"planInfo":{"hideDailyQuota":"true"},"dailyQuotaRemainingPercent":40})"),
                     {"Daily 60%"}},
                    {"a used-up week without its percent",
                     windsurf(R"({"weeklyQuotaResetAtUnix":1767312000,"dailyQuotaResetAtUnix":1767312000})"),
                     {"Weekly 100% reset 1767312000000"}},
                    {"no weekly percent and no usable reset",
                     windsurf(R"({"weeklyQuotaResetAtUnix":1767312000.5,"dailyQuotaRemainingPercent":0})"),
                     {"Daily 100%"}},
                    {"a null weekly percent",
                     windsurf(R"({"weeklyQuotaRemainingPercent":null,"weeklyQuotaResetAtUnix":1767312000})"),
                     {}},
                    {"percentages out of range",
                     windsurf(R"({"dailyQuotaRemainingPercent":100.5,"weeklyQuotaRemainingPercent":-1,)"
                              R"("weeklyQuotaResetAtUnix":1767312000})"),
                     {}},
                    {"a fractional reset keeps the window",
                     windsurf(R"({"dailyQuotaRemainingPercent":40,"dailyQuotaResetAtUnix":"1767312000.25"})"),
                     {"Daily 60%"}},
                    {"a negative extra balance", windsurf(R"({"overageBalanceMicros":-1})"), {}},
                    {"no plan status", answer("status", R"({"userStatus":{}})"), {}},
                });
  // The plan is read even when there is no window or balance to report.
  EXPECT_EQ(map_windsurf_usage(windsurf(R"({"planInfo":{"planName":"Teams Ultimate"}})"), {}).plan, "Teams Ultimate");
}

TEST(OpenCodeMapper, ReportsTheThreeGoWindows) {
  // These percentages are already shares used, so 12.5 stays 12.5 and 130 is reported without a
  // cap. A reset that cannot be read, such as "next month", is left out and the window stays; a
  // negative percentage or one written with a percent sign drops its window.
  expect_mapped(map_opencode_usage,
                {
                    {"all three",
                     answer("quota", R"({"usage":{"rolling":{"percent":12.5,"resetsAt":"2026-01-02T00:00:00Z"},)"
                                     R"("weekly":{"percent":"130"},"monthly":{"percent":0,"resetsAt":"next month"}}})"),
                     {"Session 12.5% reset 1767312000000", "Weekly 130%", "Monthly 0%"}},
                    {"unusable percentages",
                     answer("quota", R"({"usage":{"rolling":{"percent":-5},"weekly":{"percent":"12%"},"monthly":{}}})"),
                     {}},
                });
  // The notice depends on a mapped window: one weekly percentage brings it, and an empty usage
  // object leaves it unset.
  EXPECT_EQ(map_opencode_usage(answer("quota", R"({"usage":{"weekly":{"percent":1}}})"), {}).notice,
            "Account-wide Go limits reported by OpenCode. Zen balances and local request history are not included in "
            "this connection.");
  EXPECT_FALSE(map_opencode_usage(answer("quota", R"({"usage":{}})"), {}).notice);
}

TEST(SyntheticMapper, ReportsRequestsAgainstTheAllowance) {
  // The percentage is requests divided by limit: 12 of 48 gives 25% and 60 of 48 gives 125%. A
  // limit of 0 allows no division, so the session line is left out while both counts remain. If
  // either number is missing, negative or not numeric, neither count is reported.
  expect_mapped(
      map_synthetic_usage,
      {
          {"used and allowed",
           answer("quota", R"({"subscription":{"requests":"12","limit":48,"renewsAt":"2026-01-02T00:00:00Z"}})"),
           {"Session 25% reset 1767312000000", "Requests used 12 requests", "Request allowance 48 requests"}},
          {"over the allowance",
           answer("quota", R"({"subscription":{"requests":60,"limit":48}})"),
           {"Session 125%", "Requests used 60 requests", "Request allowance 48 requests"}},
          {"zero allowance",
           answer("quota", R"({"subscription":{"requests":0,"limit":0}})"),
           {"Requests used 0 requests", "Request allowance 0 requests"}},
          {"requests missing", answer("quota", R"({"subscription":{"limit":48}})"), {}},
          {"requests not a number", answer("quota", R"({"subscription":{"requests":"many","limit":48}})"), {}},
          {"limit negative", answer("quota", R"({"subscription":{"requests":1,"limit":-48}})"), {}},
      });
}

TEST(ElevenLabsMapper, ReportsCharactersAndTheOverage) {
  // A fragment without its enclosing braces, so each case can splice its own members around it.
  // The count is a number and the limit is text, which covers both forms, and 1500 of 1000 gives
  // the 150% seen below.
  const std::string counts = R"("character_count":1500,"character_limit":"1000")";
  // The reset must be a plain, non-negative JSON integer here; unlike the Windsurf times, text is
  // refused. 9223372036854776 seconds is the first value whose product with 1000 exceeds a signed
  // 64-bit integer. An unusable reset leaves the window and both counts in place. The currency
  // "usd" is reported in capitals, and a two-letter code or a negative amount drops the overage.
  expect_mapped(
      map_elevenlabs_usage,
      {
          {"month with overage",
           answer("subscription", R"({"tier":"creator",)" + counts +
                                      R"(,"next_character_count_reset_unix":1767312000,)"
                                      R"("current_overage":{"currency":"usd","amount":"0.75"}})"),
           {"Monthly characters 150% reset 1767312000000", "Characters used 1500 characters",
            "Character allowance 1000 characters", "Current overage 0.75 USD"}},
          {"reset with a fraction",
           answer("subscription", "{" + counts + R"(,"next_character_count_reset_unix":1767312000.5})"),
           {"Monthly characters 150%", "Characters used 1500 characters", "Character allowance 1000 characters"}},
          {"reset with an exponent, as text or negative",
           answer("subscription", "{" + counts + R"(,"next_character_count_reset_unix":1.767312e9})"),
           {"Monthly characters 150%", "Characters used 1500 characters", "Character allowance 1000 characters"}},
          {"reset as text",
           answer("subscription", "{" + counts + R"(,"next_character_count_reset_unix":"1767312000"})"),
           {"Monthly characters 150%", "Characters used 1500 characters", "Character allowance 1000 characters"}},
          {"negative reset",
           answer("subscription", "{" + counts + R"(,"next_character_count_reset_unix":-1})"),
           {"Monthly characters 150%", "Characters used 1500 characters", "Character allowance 1000 characters"}},
          {"reset too large for milliseconds",
           answer("subscription", "{" + counts + R"(,"next_character_count_reset_unix":9223372036854776})"),
           {"Monthly characters 150%", "Characters used 1500 characters", "Character allowance 1000 characters"}},
          {"zero limit",
           answer("subscription", R"({"character_count":0,"character_limit":0})"),
           {"Characters used 0 characters", "Character allowance 0 characters"}},
          {"overage without a usable currency",
           answer("subscription", R"({"current_overage":{"currency":"US","amount":1}})"),
           {}},
          {"overage without a usable amount",
           answer("subscription", R"({"current_overage":{"currency":"EUR","amount":-1}})"),
           {}},
      });
  // A tier alone, without any counts, still sets the plan.
  EXPECT_EQ(map_elevenlabs_usage(answer("subscription", R"({"tier":"creator"})"), {}).plan, "creator");
}

}  // namespace
}  // namespace tallyvane::mappers
