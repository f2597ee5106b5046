/*
 * Feeds handwritten JSON answers to the Alibaba, Factory, Antigravity and Gemini mappers and
 * compares the percentages, resets, amounts, plans and notices that come back. Small builders wrap
 * a JSON fragment in the envelope a mapper reads and file it under the answer name it looks up;
 * expect_mapped then runs a table of such answers against expected output lines. The Alibaba and
 * Factory tests share one frozen clock, because those mappers drop windows by comparing their
 * resets with the present. In the expected lines, percentages come before amounts.
 */
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <string>

#include "additional/mappers/mappers.hpp"
#include "additional/mappers/readers.hpp"
#include "support/fake_clock.hpp"
#include "support/mapper_outputs.hpp"

namespace tallyvane::mappers {
namespace {

using testing::answer;
using testing::answers;
using testing::expect_mapped;
using testing::Lines;

// 2026-01-01T00:00:00Z; the resets below lie one day later.
constexpr std::int64_t k_now = 1767225600000;
// Standing still at k_now makes the boundary rows exact: a reset of 1767225599999 or 1767225600000
// counts as over, while 1767312000000 lies 86,400,000 ms ahead and counts as current.
const util::Clock k_clock = testing::FakeClock(k_now).clock();

// A console answer in its deepest envelope holding one valid instance with this quota object.
additional::UsageResponses alibaba(const std::string& quota_info, const std::string& instance_type = R"("pro")") {
  // The instance list sits inside five nested objects, which the closing braces have to match.
  // Both arguments are spliced in as raw JSON, so quota_info must be a complete object and a text
  // plan name must bring its own quotes, as the default does.
  return answer("quota", R"({"data":{"DataV2":{"data":{"data":{"codingPlanInstanceInfos":[)"
                         R"({"status":"VALID","instanceType":)" +
                             instance_type + R"(,"codingPlanQuotaInfo":)" + quota_info + "}]}}}}}");
}

// Ends the notice of every answer that yields a valid instance. It stands alone when all three
// windows are usable and follows a sentence about missing windows otherwise.
constexpr std::string_view k_alibaba_notice =
    "Coding Plan request quotas from the selected regional console. The five-hour quota restores on a rolling basis. "
    "Token Plan, model-token billing and other regions are excluded; no credential renewal.";

// A window's percentage is used divided by total and is not capped. Its reset decides whether the
// window is reported at all, and its two amounts are reported separately from the percentage.
TEST(AlibabaMapper, ReportsTheWindowsOfTheFirstValidInstance) {
  // Numbers and numeric texts are mixed on purpose, since both must be read. The weekly reset
  // "1767312000000.7" loses its fraction and becomes 1767312000000, and 1200 used of "1000" gives
  // 120%.
  const std::string all_windows =
      R"({"per5HourQuotaNextRefreshTime":1767312000000,"per5HourUsedQuota":30,"per5HourTotalQuota":100,)"
      R"("perWeekQuotaNextRefreshTime":"1767312000000.7","perWeekUsedQuota":1200,"perWeekTotalQuota":"1000",)"
      R"("perBillMonthQuotaNextRefreshTime":1767312000000,"perBillMonthUsedQuota":"50","perBillMonthTotalQuota":500})";
  // The percentages of all windows come first, then the used and limit amounts window by window. A
  // change of order in the mapper fails this comparison even if the figures are right.
  const Lines all_lines{"5-hour rolling 30% reset 1767312000000",
                        "Weekly 120% reset 1767312000000",
                        "Monthly 10% reset 1767312000000",
                        "5-hour rolling used 30 requests",
                        "5-hour rolling limit 100 requests",
                        "Weekly used 1200 requests",
                        "Weekly limit 1000 requests",
                        "Monthly used 50 requests",
                        "Monthly limit 500 requests"};
  // Has no surrounding braces, so that a row can put five-hour or reset members in front of it and
  // close the object itself. The two windows carry no reset and are still reported.
  const std::string week_and_month =
      R"("perWeekUsedQuota":1,"perWeekTotalQuota":10,"perBillMonthUsedQuota":2,"perBillMonthTotalQuota":10)";
  const Lines week_and_month_lines{"Weekly 10%",
                                   "Monthly 20%",
                                   "Weekly used 1 requests",
                                   "Weekly limit 10 requests",
                                   "Monthly used 2 requests",
                                   "Monthly limit 10 requests"};
  // The trailing true marks rows that expect a warning. A reset at or before the clock removes the
  // window together with its amounts, so even 1767225600000, equal to now, leaves only week and
  // month. A reset of 0 is not taken as a past time: 3 of 10 still gives 30%, just without a
  // reset. A total of 0 allows no percentage, yet both amounts appear as 0 requests. The counts -1
  // and "ten" yield neither percentage nor amounts.
  expect_mapped(
      map_alibaba_usage,
      {
          {"three windows", alibaba(all_windows), all_lines},
          {"instance list directly under data",
           answer("quota", R"({"data":{"codingPlanInstanceInfos":[{"status":"VALID","codingPlanQuotaInfo":{)" +
                               week_and_month + "}}]}}"),
           week_and_month_lines, true},
          {"reset one millisecond ago drops the window",
           alibaba(R"({"per5HourQuotaNextRefreshTime":1767225599999,"per5HourUsedQuota":30,"per5HourTotalQuota":100,)" +
                   week_and_month + "}"),
           week_and_month_lines, true},
          {"reset now drops the window",
           alibaba(R"({"per5HourQuotaNextRefreshTime":1767225600000,"per5HourUsedQuota":30,"per5HourTotalQuota":100,)" +
                   week_and_month + "}"),
           week_and_month_lines, true},
          {"reset of 0 or unreadable keeps the window without one",
           alibaba(R"({"per5HourQuotaNextRefreshTime":0,"per5HourUsedQuota":3,"per5HourTotalQuota":10,)"
                   R"("perWeekQuotaNextRefreshTime":"soon",)" +
                   week_and_month + "}"),
           {"5-hour rolling 30%", "Weekly 10%", "Monthly 20%", "5-hour rolling used 3 requests",
            "5-hour rolling limit 10 requests", "Weekly used 1 requests", "Weekly limit 10 requests",
            "Monthly used 2 requests", "Monthly limit 10 requests"}},
          {"zero total keeps its amounts",
           alibaba(R"({"per5HourUsedQuota":0,"per5HourTotalQuota":0,)" + week_and_month + "}"),
           {"Weekly 10%", "Monthly 20%", "5-hour rolling used 0 requests", "5-hour rolling limit 0 requests",
            "Weekly used 1 requests", "Weekly limit 10 requests", "Monthly used 2 requests",
            "Monthly limit 10 requests"},
           true},
          {"negative or textual counts",
           alibaba(R"({"per5HourUsedQuota":-1,"per5HourTotalQuota":"ten",)" + week_and_month + "}"),
           week_and_month_lines, true},
      },
      k_clock);
}

// The notice tells three outcomes apart: the console refused, no valid instance was found, or an
// instance was found with some or all of its windows.
TEST(AlibabaMapper, ExplainsConsoleFailuresAndMissingInstances) {
  struct Case {
    std::string name;
    additional::UsageResponses responses;
    std::string notice;
    // Empty means that the mapper must report no plan, not that the plan goes unchecked.
    std::optional<std::string> plan;
  };
  // Fills one window of three, enough for a plan to be read but not for the notice of a complete
  // answer.
  const std::string one_window = R"({"per5HourUsedQuota":1,"per5HourTotalQuota":2})";
  // An explicit success of false outranks instance data in the same answer. Status is compared
  // case-sensitively, so "valid" never matches, and data given as an array is not searched. With
  // several instances the first "VALID" one decides: "lite" comes before "max" and is shown as
  // "Lite". A name such as "Coding Plan Max" passes through unchanged, while an empty one gives no
  // plan.
  const Case cases[] = {
      {"console refused despite instance data",
       answer("quota", R"({"data":{"success":false,"codingPlanInstanceInfos":[{"status":"VALID"}]}})"),
       "The Model Studio console request failed. Check your console sign-in and Coding Plan permissions.",
       std::nullopt},
      {"no valid instance", answer("quota", R"({"data":{"codingPlanInstanceInfos":[{"status":"valid"}]}})"),
       "No active Coding Plan usage was returned for this console sign-in and region. No quota was inferred.",
       std::nullopt},
      {"empty list", answer("quota", R"({"codingPlanInstanceInfos":[]})"),
       "No active Coding Plan usage was returned for this console sign-in and region. No quota was inferred.",
       std::nullopt},
      {"data that is not an object", answer("quota", R"({"data":[{"codingPlanInstanceInfos":[{"status":"VALID"}]}]})"),
       "No active Coding Plan usage was returned for this console sign-in and region. No quota was inferred.",
       std::nullopt},
      {"no answer",
       {},
       "No active Coding Plan usage was returned for this console sign-in and region. No quota was inferred.",
       std::nullopt},
      {"success true, the later valid instance wins over an inactive one",
       answer("quota", R"({"data":{"success":true,"data":{"codingPlanInstanceInfos":[)"
                       R"({"status":"valid","instanceType":"pro"},{"status":"VALID","instanceType":"lite"},)"
                       R"({"status":"VALID","instanceType":"max"}]}}})"),
       "Some windows are missing, expired or have no positive quota. " + std::string(k_alibaba_notice), "Lite"},
      {"other plan names unchanged", alibaba(one_window, R"("Coding Plan Max")"),
       "Some windows are missing, expired or have no positive quota. " + std::string(k_alibaba_notice),
       "Coding Plan Max"},
      {"unusable plan name", alibaba(one_window, R"("")"),
       "Some windows are missing, expired or have no positive quota. " + std::string(k_alibaba_notice), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MappedUsage usage = map_alibaba_usage(c.responses, k_clock);
    EXPECT_EQ(usage.notice, c.notice);
    EXPECT_EQ(usage.plan, c.plan);
  }
  // With a positive total in each of the three windows the notice loses its leading sentence,
  // although no window has a reset: a missing reset does not make a window incomplete. The
  // builder's default "pro" comes out as "Pro".
  const MappedUsage full = map_alibaba_usage(
      alibaba(R"({"per5HourUsedQuota":1,"per5HourTotalQuota":2,"perWeekUsedQuota":1,"perWeekTotalQuota":2,)"
              R"("perBillMonthUsedQuota":1,"perBillMonthTotalQuota":2})"),
      k_clock);
  EXPECT_EQ(full.notice, std::string(k_alibaba_notice));
  EXPECT_EQ(full.plan, "Pro");
}

// The mapper takes windows and balance from one answer and the plan from the other. The default
// settings object is empty, so callers that omit it get no plan.
additional::UsageResponses factory(const std::string& limits, const std::string& settings = "{}") {
  return answers({{"limits", limits}, {"settings", settings}});
}

// Standard windows are labelled without a prefix and core windows with "Core ", which keeps the
// two tiers apart when both have a five-hour window.
TEST(FactoryMapper, ReportsCurrentWindowsOfBothTiers) {
  // The odd 7.000000000000001% is the exact double from dividing 7 by 100 and multiplying by 100
  // again; the text "130" stays 130%. A window end may be RFC 3339 text or a JSON integer, but
  // 1767312000000.0 is refused. A window ending at 1767225600000, exactly now, has ended. Null
  // windows expect no warning, whereas a window of 5 or one without an end or a usable percentage
  // does. The balance is in cents: -250 becomes -2.5 USD, and "12 USD" gives no line.
  expect_mapped(
      map_factory_usage,
      {
          {"both tiers and the extra balance",
           factory(R"({"limits":{"standard":{"fiveHour":{"windowEnd":"2026-01-02T00:00:00Z","usedPercent":7},)"
                   R"("weekly":{"windowEnd":1767312000000,"usedPercent":"130"}},)"
                   R"("core":{"fiveHour":{"windowEnd":1767312000000,"usedPercent":0},)"
                   R"("monthly":{"windowEnd":1767312000000,"usedPercent":50}}},"extraUsageBalanceCents":-250})"),
           {"Session 7.000000000000001% reset 1767312000000", "Weekly 130% reset 1767312000000",
            "Core Session 0% reset 1767312000000", "Core Monthly 50% reset 1767312000000",
            "Extra usage balance -2.5 USD"}},
          {"null windows are skipped silently",
           factory(R"({"limits":{"standard":{"fiveHour":null,"weekly":{"windowEnd":1767312000000,"usedPercent":1}}},)"
                   R"("extraUsageBalanceCents":"1250"})"),
           {"Weekly 1% reset 1767312000000", "Extra usage balance 12.5 USD"}},
          {"no window end", factory(R"({"limits":{"standard":{"fiveHour":{"usedPercent":5}}}})"), {}, true},
          {"a floating window end",
           factory(R"({"limits":{"standard":{"fiveHour":{"windowEnd":1767312000000.0,"usedPercent":5}}}})"),
           {},
           true},
          {"a window that has ended",
           factory(R"({"limits":{"standard":{"fiveHour":{"windowEnd":"2025-12-31T23:59:59Z","usedPercent":5},)"
                   R"("weekly":{"windowEnd":1767225600000,"usedPercent":5}}}})"),
           {},
           true},
          {"negative or missing percentage",
           factory(R"({"limits":{"core":{"fiveHour":{"windowEnd":1767312000000,"usedPercent":-1},)"
                   R"("weekly":{"windowEnd":1767312000000}}}})"),
           {},
           true},
          {"a window that is not an object", factory(R"({"limits":{"standard":{"weekly":5}}})"), {}, true},
          {"a balance that is not a number", factory(R"({"extraUsageBalanceCents":"12 USD"})"), {}},
      },
      k_clock);
}

TEST(FactoryMapper, TakesThePlanAndExplainsOmittedWindows) {
  // An answer with no limits object has nothing to omit, so the ordinary notice is expected. The
  // plan text is passed on as it stands.
  const MappedUsage fine =
      map_factory_usage(factory(R"({"extraUsageBalanceCents":0})", R"({"factoryTier":"Pro Max"})"), k_clock);
  EXPECT_EQ(fine.plan, "Pro Max");
  EXPECT_EQ(fine.notice,
            "Factory default-organization limits from an explicitly supplied access token. No credential refresh, "
            "local-login discovery or legacy token-pool fallback.");
  // A percentage without a window end is enough to count the monthly window as omitted, which
  // replaces the whole notice instead of adding to it.
  const MappedUsage omitted =
      map_factory_usage(factory(R"({"limits":{"standard":{"monthly":{"usedPercent":1}}}})"), k_clock);
  EXPECT_FALSE(omitted.plan);
  EXPECT_EQ(omitted.notice,
            "Some Factory windows are missing or expired and were omitted. No unused allowance was inferred. This "
            "connection uses an explicitly supplied access token; sign in again in Droid when it expires.");
}

// The doubled braces are fmt's escape for literal ones. The fraction goes in unquoted so that a
// caller can pass a number, null or a quoted text, and extra has to start with its own comma
// because it follows the last member.
std::string bucket(std::string_view id, std::string_view fraction, std::string_view extra = "") {
  return fmt::format(R"({{"bucketId":"{}","remainingFraction":{}{}}})", id, fraction, extra);
}

// Buckets are joined as raw JSON, so entries that are not objects, such as 7, can be placed among
// them.
std::string group(std::string_view name, const std::vector<std::string>& buckets) {
  return fmt::format(R"({{"displayName":"{}","buckets":[{}]}})", name, fmt::join(buckets, ","));
}

// Nests the groups under response, the place the mapper prefers; one row below puts them at the
// top level instead.
additional::UsageResponses antigravity(const std::vector<std::string>& groups) {
  return answer("summary", fmt::format(R"({{"response":{{"groups":[{}]}}}})", fmt::join(groups, ",")));
}

// Buckets are assigned by id and reported in the mapper's own order, whatever their order in the
// answer. The fraction is what remains, so it is turned round: 0.25 left is 75% used.
TEST(AntigravityMapper, ReportsTheFourPoolsAndArgonInAFixedOrder) {
  // The pools stand out of order on purpose. The last three entries, an unknown id, a bucket
  // without an id and a bare number, must be passed over without creating a line.
  const std::string main_pools =
      group("Gemini", {bucket("3p-weekly", "0"), bucket("gemini-5h", "0.25", R"(,"resetTime":"2026-01-02T00:00:00Z")"),
                       bucket("3p-5h", R"("0.5")"), bucket("gemini-weekly", "1", R"(,"disabled":false)"),
                       bucket("gemini-pro-daily", "0.1"), R"({"remainingFraction":0.1})", "7"});
  // Shows as 9.999999999999998%, because 1 - 0.9 in doubles falls just short of 0.1 before it is
  // multiplied by 100.
  const std::string argon_weekly = R"({"bucketId":"gemini-argon-weekly","window":"weekly","remainingFraction":0.9})";
  // An object in response.groups is no list, so the top-level groups are used. Two weekly Argon
  // buckets cancel each other rather than one being picked. The id "gemini-5h" inside the Argon
  // group feeds neither Argon nor the session pool, which stays at 75%. Otherwise the first bucket
  // of a pool wins, unless its disabled member is true or null: the weekly figure is then 0% from
  // the later bucket, not 50%. Fractions of 1.5, "-0.1" and null are refused, and missing pools
  // expect a warning.
  expect_mapped(
      map_antigravity_usage,
      {
          {"all pools",
           antigravity({group("Gemini 4 Argon", {argon_weekly, R"({"bucketId":"gemini-argon-5h","window":"5h"})"}),
                        main_pools}),
           {"Session 75% reset 1767312000000", "Weekly 0%", "Argon weekly 9.999999999999998%", "Claude session 50%",
            "Claude weekly 100%"}},
          {"groups at the top of the summary",
           answer("summary", R"({"response":{"groups":{}},"groups":[)" + main_pools + "]}"),
           {"Session 75% reset 1767312000000", "Weekly 0%", "Claude session 50%", "Claude weekly 100%"}},
          {"two weekly Argon buckets are ambiguous",
           antigravity({group("Gemini 4 Argon", {argon_weekly, R"({"bucketId":"gemini-argon-wtu-weekly",)"
                                                               R"("window":"weekly","remainingFraction":0.5})"}),
                        main_pools}),
           {"Session 75% reset 1767312000000", "Weekly 0%", "Claude session 50%", "Claude weekly 100%"}},
          {"an Argon bucket with another id",
           antigravity(
               {group("Gemini 4 Argon", {R"({"bucketId":"gemini-5h","window":"weekly","remainingFraction":0})"}),
                main_pools}),
           {"Session 75% reset 1767312000000", "Weekly 0%", "Claude session 50%", "Claude weekly 100%"}},
          {"the first bucket of a pool wins",
           antigravity({main_pools, group("More", {bucket("gemini-5h", "0.5"), bucket("3p-weekly", "0.5")})}),
           {"Session 75% reset 1767312000000", "Weekly 0%", "Claude session 50%", "Claude weekly 100%"}},
          {"a disabled first bucket gives way to the second",
           antigravity({group("A", {bucket("gemini-5h", "0.5", R"(,"disabled":true)"),
                                    bucket("gemini-weekly", "0.5", R"(,"disabled":null)")}),
                        main_pools}),
           {"Session 75% reset 1767312000000", "Weekly 0%", "Claude session 50%", "Claude weekly 100%"},
           true},
          {"an unusable fraction",
           antigravity({group("A", {bucket("gemini-5h", "1.5"), bucket("gemini-weekly", R"("-0.1")"),
                                    bucket("3p-5h", "null"), bucket("3p-weekly", "0.3")})}),
           {"Claude weekly 70%"},
           true},
          {"missing pools", antigravity({group("A", {bucket("gemini-5h", "0.1")})}), {"Session 90%"}, true},
          {"no groups", answer("summary", R"({"response":{}})"), {}, true},
      });
}

TEST(AntigravityMapper, LooksAtTheFirstThirtyTwoGroupsAndBuckets) {
  // Even empty groups use up the allowance of 32, so the only usable bucket, in the 33rd group, is
  // never reached.
  std::vector<std::string> groups(32, R"({"displayName":"empty","buckets":[]})");
  groups.push_back(group("late", {bucket("gemini-5h", "0.5")}));
  const MappedUsage late_group = map_antigravity_usage(antigravity(groups), {});
  EXPECT_TRUE(late_group.metrics.empty());

  // The same bound holds inside a group, and it counts entries before matching them: 32 buckets
  // with an unknown id hide the session bucket behind them.
  std::vector<std::string> buckets(32, bucket("other", "0.5"));
  buckets.push_back(bucket("gemini-5h", "0.5"));
  const MappedUsage late_bucket = map_antigravity_usage(antigravity({group("G", buckets)}), {});
  EXPECT_TRUE(late_bucket.metrics.empty());
  // The notice has one fixed wording that already covers missing pools, so it stays the same when
  // nothing could be reported.
  EXPECT_EQ(late_bucket.notice,
            "Antigravity production Cloud Code quota summary using a supplied OAuth access token. Missing pools remain "
            "unavailable. Argon stays separate; no dummy model fallback, local port discovery or OAuth renewal. The "
            "plan is not inferred.");
  EXPECT_FALSE(late_bucket.plan);
}

// Unlike the fixed Antigravity pools, the windows here are named by the answer itself, so labels
// are cut to length and repeated ones are allowed.
TEST(GeminiMapper, ReportsOneWindowPerModelBucket) {
  // Eight characters longer than the 32 that the label keeps of a model name.
  const std::string long_model(40, 'm');
  // One entry more than the mapper reads. The comma goes before each entry but the first, which
  // keeps the list valid JSON.
  std::string thirty_three;
  for (int i = 0; i < 33; ++i)
    thirty_three += std::string(i ? "," : "") + R"({"modelId":"m)" + std::to_string(i) + R"(","remainingFraction":1})";
  // Lists m0 to m31 only; m32 has to be missing. A remaining fraction of 1 is 0% used.
  Lines thirty_two;
  for (int i = 0; i < 32; ++i) thirty_two.push_back(fmt::format("m{} 0%", i));
  // A label holds up to 32 characters of the model and 16 of the token type, so the 20 letters
  // ending in T are cut after P. Two buckets with the same label stay two windows, 75% and 50%,
  // instead of being merged. An unreadable reset such as "tomorrow" costs only the reset, and a
  // token type of 5 only its part of the label, leaving "z". A bucket without a model name or with
  // a fraction outside 0 to 1 is skipped.
  expect_mapped(
      map_gemini_usage,
      {
          {"labels from model and token type",
           answer("quota", R"({"buckets":[)"
                           R"({"modelId":"gemini-2.5-pro","tokenType":"REQUESTS","remainingFraction":0.25,)"
                           R"("resetTime":"2026-01-02T00:00:00Z"},)"
                           R"({"modelId":")" +
                               long_model +
                               R"(","remainingFraction":"1","resetTime":"tomorrow"},)"
                               R"({"modelId":"\u00e9\u00e9","tokenType":"ABCDEFGHIJKLMNOPQRST","remainingFraction":0},)"
                               R"({"modelId":"gemini-2.5-pro","tokenType":"REQUESTS","remainingFraction":0.5}]})"),
           {"gemini-2.5-pro \u00b7 REQUESTS 75% reset 1767312000000", std::string(32, 'm') + " 0%",
            "\u00e9\u00e9 \u00b7 ABCDEFGHIJKLMNOP 100%", "gemini-2.5-pro \u00b7 REQUESTS 50%"}},
          {"unusable buckets skipped",
           answer("quota", R"({"buckets":[{"modelId":"x","remainingFraction":1.5},{"remainingFraction":0.5},)"
                           R"({"modelId":"","remainingFraction":0.5},{"modelId":"y","remainingFraction":"half"},)"
                           R"({"modelId":"z","tokenType":5,"remainingFraction":0.1},3]})"),
           {"z 90%"}},
          {"only the first 32 buckets", answer("quota", R"({"buckets":[)" + thirty_three + "]}"), thirty_two},
          {"buckets that are not a list", answer("quota", R"({"buckets":{"modelId":"x","remainingFraction":0}})"), {}},
      });
}

}  // namespace
}  // namespace tallyvane::mappers
