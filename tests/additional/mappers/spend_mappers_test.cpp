/*
 * Checks the OpenRouter, Nous and Fireworks mappers, which report money and credits beside, or
 * instead of, a percentage. Each table hands JSON answers to a mapper, turns its result into text
 * lines and compares them in order; Texts::checked extends the comparison to the plan and notice.
 * The mappers get an empty clock, since none of these results depends on the present time.
 * Fireworks differs from the others in adding up many rows, so its tests also cover partial sums.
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
using testing::Lines;
using testing::Texts;

// The key and credits answers are read independently, so figures from one survive when the other
// is missing or unusable.
TEST(OpenRouterMapper, ReportsAccountAndKeyFiguresWithTheKeyAllowance) {
  // The allowance is the used share of the limit: 5 left of 20 gives (20 - 5) / 20 = 75%, -5 left
  // gives 125%, and 25 left gives 0% rather than a negative share. Without a positive limit the
  // percentage goes but the remaining amount stays. The balance is total credits minus total
  // usage, 10 - 12.5 = -2.5, and neither account figure appears if one total is missing or not
  // finite. The tier must be a real boolean; the text "true" gives no plan.
  expect_mapped(
      map_openrouter_usage,
      {
          {.name = "every figure",
           .responses =
               answers({{"key",
                         R"({"data":{"is_free_tier":false,"usage_daily":1.5,"usage_weekly":"2","usage_monthly":3,
                             "limit":20,"limit_remaining":5}})"},
                        {"credits", R"({"data":{"total_credits":10,"total_usage":12.5}})"}}),
           .lines = {"Key allowance 75%", "Account balance -2.5 USD", "Account lifetime spend 12.5 USD",
                     "Key spend today 1.5 USD", "Key spend this week 2 USD", "Key spend this month 3 USD",
                     "Key remaining allowance 5 USD"},
           .plan = "Pay as you go"},
          {.name = "account figures need both totals",
           .responses =
               answers({{"key", R"({"data":{"is_free_tier":true}})"}, {"credits", R"({"data":{"total_credits":10}})"}}),
           .lines = {},
           .plan = "Free tier"},
          {.name = "more left than the limit is 0 %",
           .responses = answer("key", R"({"data":{"limit":20,"limit_remaining":25}})"),
           .lines = {"Key allowance 0%", "Key remaining allowance 25 USD"}},
          {.name = "spending past the limit is not clamped",
           .responses = answer("key", R"({"data":{"limit":20,"limit_remaining":-5}})"),
           .lines = {"Key allowance 125%", "Key remaining allowance -5 USD"}},
          {.name = "no allowance without a positive limit",
           .responses = answer("key", R"({"data":{"limit":null,"limit_remaining":4}})"),
           .lines = {"Key remaining allowance 4 USD"}},
          {.name = "zero limit",
           .responses = answer("key", R"({"data":{"limit":0,"limit_remaining":0}})"),
           .lines = {"Key remaining allowance 0 USD"}},
          {.name = "unusable values",
           .responses = answers(
               {{"key",
                 R"({"data":{"is_free_tier":"true","usage_daily":-1,"usage_weekly":"NaN","usage_monthly":"1,000",
                             "limit":20,"limit_remaining":" 5"}})"},
                {"credits", R"({"data":{"total_credits":"inf","total_usage":1}})"}}),
           .lines = {}},
          {.name = "members outside data",
           .responses = answers({{"key", R"({"usage_daily":1})"}, {"credits", R"({"data":[10, 1]})"}}),
           .lines = {}},
      },
      {}, Texts::checked);
}

// The spending cap and the subscription credits come from separate answers, and each percentage
// needs a positive limit while its amount does not.
TEST(NousMapper, ReportsBalanceSpendAndTheTwoCaps) {
  // Credits count down, so 40 left of 100 is 60% used and 120 left is 0%, whereas the cap counts
  // up and 150 of 100 stays 150%. A reset in the past is kept: 2001-09-09T01:46:40Z comes out as
  // 1000000000000. Only the balance may be negative; a spend of -3 or credits of -1 give no line.
  // The tier name of 121 letters is one byte longer than a label may be.
  expect_mapped(
      map_nous_usage,
      {
          {.name = "every figure",
           .responses =
               answers({{"billing", R"({"balanceUsd":-1.5,"monthlyCap":{"spentThisMonthUsd":25,"limitUsd":"100"}})"},
                        {"subscription",
                         R"({"current":{"tierName":"Plus","monthlyCredits":100,"creditsRemaining":40,
                                "cycleEndsAt":"2026-01-01T00:00:00Z"}})"}}),
           .lines = {"Monthly cap 25%", "Subscription credits 60% reset 1767225600000", "Balance -1.5 USD",
                     "Spend this month 25 USD", "Credits remaining 40 credits"},
           .plan = "Plus"},
          {.name = "a zero cap and more credits left than granted",
           .responses = answers(
               {{"billing", R"({"monthlyCap":{"spentThisMonthUsd":25,"limitUsd":0}})"},
                {"subscription", R"({"current":{"monthlyCredits":100,"creditsRemaining":120,"cycleEndsAt":"soon"}})"}}),
           .lines = {"Subscription credits 0%", "Spend this month 25 USD", "Credits remaining 120 credits"}},
          {.name = "a reset in the past is kept",
           .responses = answer("subscription", R"({"current":{"monthlyCredits":10,"creditsRemaining":5,
                                                              "cycleEndsAt":"2001-09-09T01:46:40Z"}})"),
           .lines = {"Subscription credits 50% reset 1000000000000", "Credits remaining 5 credits"}},
          {.name = "spend past the cap",
           .responses = answer("billing", R"({"monthlyCap":{"spentThisMonthUsd":150,"limitUsd":100}})"),
           .lines = {"Monthly cap 150%", "Spend this month 150 USD"}},
          {.name = "unusable values",
           .responses =
               answers({{"billing", R"({"balanceUsd":"-inf","monthlyCap":{"spentThisMonthUsd":-3,"limitUsd":100}})"},
                        {"subscription", R"({"current":{"tierName":")" + std::string(121, 'p') +
                                             R"(","monthlyCredits":0,"creditsRemaining":-1}})"}}),
           .lines = {}},
      },
      {}, Texts::checked);
}

// The rows are raw JSON separated by commas. An empty string makes an empty list, which the mapper
// treats differently from a missing one.
std::string line_items(const std::string& rows) { return R"({"lineItems":[)" + rows + "]}"; }

// With one dollar in each row the reported total equals the number of rows that were read.
std::string usd_rows(int count) {
  std::string rows;
  for (int i = 0; i < count; ++i)
    rows += std::string(i ? "," : "") + R"({"totalCost":{"currencyCode":"USD","units":1}})";
  return rows;
}

constexpr const char* k_fireworks_notice =
    "Fireworks rated billing summary for the last 30 UTC dates, including today. Daily costs can arrive late. This is "
    "not a credit balance, Fire Pass quota or paid invoice, and is not added to local Cost estimates.";

// The partial sentence goes in front of the usual notice, so the explanation of what the sum
// covers is kept.
std::string partial_notice() {
  return std::string("Partial summary: some billing rows could not be interpreted. ") + k_fireworks_notice;
}

TEST(FireworksMapper, SumsLineItemsPerCurrency) {
  // A cost is units plus nanos / 10^9: 1 + 0.5 + 2 = 3.5, and -2 with -250000000 nanos is -2.25.
  // Codes are put in upper case before summing, so "usd" 1 and "USD" 3 make 4, and EUR is listed
  // first although a dollar row came first. An empty list is a real result and reports 0 items; a
  // lineItems object or a missing answer reports nothing.
  expect_mapped(
      map_fireworks_usage,
      {
          {.name = "units and nanos add up",
           .responses =
               answer("summary", line_items(R"({"totalCost":{"currencyCode":"USD","units":1,"nanos":500000000}},
                                                       {"totalCost":{"currencyCode":"USD","units":2}})")),
           .lines = {"Rated cost \u00b7 30 UTC days 3.5 USD"},
           .notice = k_fireworks_notice},
          {.name = "currencies in code order, any letter case",
           .responses = answer("summary", line_items(R"({"totalCost":{"currencyCode":"usd","units":1}},
                                                       {"totalCost":{"currencyCode":"EUR","units":2}},
                                                       {"totalCost":{"currencyCode":"USD","units":3}})")),
           .lines = {"Rated cost \u00b7 30 UTC days 2 EUR", "Rated cost \u00b7 30 UTC days 4 USD"},
           .notice = k_fireworks_notice},
          {.name = "negative parts of one sign",
           .responses =
               answer("summary", line_items(R"({"totalCost":{"currencyCode":"USD","units":-2,"nanos":-250000000}})")),
           .lines = {"Rated cost \u00b7 30 UTC days -2.25 USD"},
           .notice = k_fireworks_notice},
          {.name = "nanos alone",
           .responses = answer("summary", line_items(R"({"totalCost":{"currencyCode":"USD","nanos":250000000}})")),
           .lines = {"Rated cost \u00b7 30 UTC days 0.25 USD"},
           .notice = k_fireworks_notice},
          {.name = "no line items",
           .responses = answer("summary", line_items("")),
           .lines = {"Rated billing line items 0 items"},
           .notice = k_fireworks_notice},
          {.name = "no list", .responses = answer("summary", R"({"lineItems":{"totalCost":{}}})"), .lines = {}},
          {.name = "no answer", .responses = {}, .lines = {}},
      },
      {}, Texts::checked);
}

TEST(FireworksMapper, SkipsRowsItCannotReadAndSaysTheSumIsPartial) {
  // Goes before the bad row each time, so the test shows both that the sum survives and that the
  // bad row adds nothing to it.
  const std::string good = R"({"totalCost":{"currencyCode":"USD","units":1}})";
  // The parts may not differ in sign, units must be whole, and nanos must be a JSON integer below
  // 10^9, which rules out "5" and even 5e8. Absent units are allowed when nanos are given, but
  // units of null are not. A currency code needs three letters, and a row must be an object with
  // totalCost.
  const char* unreadable[] = {
      R"({"totalCost":{"currencyCode":"USD","units":2,"nanos":-5}})",
      R"({"totalCost":{"currencyCode":"USD","units":1.5}})",
      R"({"totalCost":{"currencyCode":"USD","nanos":"5"}})",
      R"({"totalCost":{"currencyCode":"USD","nanos":5e8}})",
      R"({"totalCost":{"currencyCode":"USD","nanos":1000000000}})",
      R"({"totalCost":{"currencyCode":"USD","units":null}})",
      R"({"totalCost":{"currencyCode":"USD","units":"one"}})",
      R"({"totalCost":{"currencyCode":"US","units":1}})",
      R"({"totalCost":{"units":1}})",
      R"({"cost":{"currencyCode":"USD","units":1}})",
      R"("1 USD")",
  };
  // Every row gets a sum of its own, so one that is wrongly accepted cannot be hidden by another.
  for (const char* row : unreadable) {
    SCOPED_TRACE(row);
    const additional::MappedUsage usage =
        map_fireworks_usage(answer("summary", line_items(good + "," + row)), util::Clock{});
    EXPECT_EQ(testing::output_lines(usage), Lines{"Rated cost \u00b7 30 UTC days 1 USD"});
    EXPECT_TRUE(usage.warning);
    EXPECT_EQ(usage.notice, partial_notice());
  }

  // Row 5001 is left out, and the cut counts as a partial result. A row that would push a total
  // past 2^53 - 1 is dropped whole: 9007199254740990 stays instead of being doubled or capped. If
  // the only row of a currency passes the bound, as 9007199254740991 plus 0.999999999 does, that
  // currency gets no line rather than a zero. A list with nothing readable does not report 0 items
  // either, since rows were there.
  expect_mapped(
      map_fireworks_usage,
      {
          {.name = "only the first 5000 rows",
           .responses = answer("summary", line_items(usd_rows(5001))),
           .lines = {"Rated cost \u00b7 30 UTC days 5000 USD"},
           .warning = true,
           .notice = partial_notice()},
          {.name = "nothing readable",
           .responses = answer("summary", line_items(R"({"totalCost":{"currencyCode":"USD","units":1.5}})")),
           .lines = {},
           .warning = true,
           .notice = partial_notice()},
          {.name = "a total past 2^53 - 1 keeps the earlier total",
           .responses = answer("summary", line_items(R"({"totalCost":{"currencyCode":"USD","units":9007199254740990}},
                                                       {"totalCost":{"currencyCode":"USD","units":"9007199254740990"}})")),
           .lines = {"Rated cost \u00b7 30 UTC days 9007199254740990 USD"},
           .warning = true,
           .notice = partial_notice()},
          {.name = "a currency whose only row passes the bound shows no total",
           .responses = answer("summary", line_items(R"({"totalCost":{"currencyCode":"EUR","units":9007199254740991,
                                                                     "nanos":999999999}})")),
           .lines = {},
           .warning = true,
           .notice = partial_notice()},
      },
      {}, Texts::checked);
}

}  // namespace
}  // namespace tallyvane::mappers
