/*
 * Checks the mappers for providers that report money or energy balances: map_pioneer_usage,
 * map_neuralwatt_usage and map_vercel_usage. Each test hands expect_mapped a table of JSON bodies,
 * filed by answer() under the request name the mapper reads, with the lines expected from them. A
 * common thread is the sign: a balance may be negative and is shown as it is, while negative spend
 * is dropped.
 */
#include <gtest/gtest.h>

#include "additional/mappers/mappers.hpp"
#include "support/mapper_outputs.hpp"

namespace tallyvane::mappers {
namespace {

using testing::answer;
using testing::expect_mapped;
using testing::Texts;

// Amounts arrive in cents and are divided by 100, so 250 becomes 2.5 USD. The window is the used
// part of the free allowance, limit minus remaining: (1000 - 250) / 1000 is 75%.
TEST(PioneerMapper, ReportsCentFiguresInDollarsAndTheFreeAllowance) {
  // A negative remainder keeps its amount but gives no window, instead of one above 100%. A
  // remainder of 1500 against 1000 gives 0%. In the last case "1e400" is too large for a double
  // and true is not a number, so neither is used, and an empty plan name counts as no plan.
  expect_mapped(
      map_pioneer_usage,
      {
          {.name = "every figure",
           .responses =
               answer("billing",
                      R"({"payment_plan":"starter","free_tier_remaining":250,"total_usage":750,"credit_limit":1000})"),
           .lines = {"Free credit allowance 75%", "Free credits remaining 2.5 USD", "Reported usage 7.5 USD"},
           .plan = "starter"},
          {.name = "an overdrawn free tier is an amount but no window",
           .responses = answer("billing", R"({"free_tier_remaining":-250,"credit_limit":1000})"),
           .lines = {"Free credits remaining -2.5 USD"}},
          {.name = "more left than the limit is 0 %",
           .responses = answer("billing", R"({"free_tier_remaining":"1500","credit_limit":1000})"),
           .lines = {"Free credit allowance 0%", "Free credits remaining 15 USD"}},
          {.name = "no window without a positive limit",
           .responses = answer("billing", R"({"free_tier_remaining":100,"total_usage":0,"credit_limit":0})"),
           .lines = {"Free credits remaining 1 USD", "Reported usage 0 USD"}},
          {.name = "unusable values",
           .responses = answer(
               "billing", R"({"payment_plan":"","free_tier_remaining":"1e400","total_usage":-1,"credit_limit":true})"),
           .lines = {}},
      },
      {}, Texts::checked);
}

// The notice depends on a status that is text and differs from "active", compared with case. An
// absent or non-text status says nothing about the subscription and raises no warning.
TEST(NeuralwattMapper, ReportsBalancesEnergyAndAnInactiveSubscription) {
  // Expected with the warning even when the answer has no balance to show.
  const std::string inactive = "Neuralwatt does not report an active subscription. Available balances are shown.";
  // The period end carries a +01:00 offset: 01:00 there is midnight UTC, hence 1767225600000. A
  // number in that field is not read as a time, but the window stays. Energy use of 150 of 100 is
  // not clamped and -50 kWh remaining is shown. Nothing included means no divisor and so no
  // window.
  expect_mapped(
      map_neuralwatt_usage,
      {
          {.name = "every figure",
           .responses =
               answer("quota",
                      R"({"balance":{"credits_remaining_usd":-4.25},"usage":{"current_month":{"cost_usd":"12"}},
                   "subscription":{"plan":"Pro","status":"active","kwh_used":150,"kwh_included":100,
                                   "kwh_remaining":-50,"current_period_end":"2026-01-01T01:00:00+01:00"}})"),
           .lines = {"Billing-period energy 150% reset 1767225600000", "Credit balance -4.25 USD",
                     "Spend this month 12 USD", "Energy remaining -50 kWh"},
           .plan = "Pro"},
          {.name = "a reset that is not a time",
           .responses = answer("quota", R"({"subscription":{"kwh_used":25,"kwh_included":100,
                                                            "current_period_end":1767225600}})"),
           .lines = {"Billing-period energy 25%"}},
          {.name = "negative spend and nothing included",
           .responses = answer("quota", R"({"usage":{"current_month":{"cost_usd":-1}},
                                            "subscription":{"kwh_used":5,"kwh_included":0}})"),
           .lines = {}},
          {.name = "status in another case is not active",
           .responses =
               answer("quota", R"({"balance":{"credits_remaining_usd":3},"subscription":{"status":"Active"}})"),
           .lines = {"Credit balance 3 USD"},
           .warning = true,
           .notice = inactive},
          {.name = "only an inactive status",
           .responses = answer("quota", R"({"subscription":{"status":"past_due"}})"),
           .lines = {},
           .warning = true,
           .notice = inactive},
          {.name = "a status that is not text says nothing",
           .responses = answer("quota", R"({"balance":{"credits_remaining_usd":3},"subscription":{"status":false}})"),
           .lines = {"Credit balance 3 USD"}},
      },
      {}, Texts::checked);
}

// Balance and spend are judged separately, so a spend of -20 is dropped while the balance of 0
// beside it is still reported.
TEST(VercelMapper, ReportsTheTeamBalanceAndSpend) {
  // Numeric text such as "-3.5" is accepted, but a currency sign makes the text unusable.
  expect_mapped(map_vercel_usage,
                {
                    {.name = "both",
                     .responses = answer("credits", R"({"balance":"-3.5","total_used":20})"),
                     .lines = {"Team credit balance -3.5 USD", "Team lifetime spend 20 USD"}},
                    {.name = "negative spend",
                     .responses = answer("credits", R"({"balance":0,"total_used":-20})"),
                     .lines = {"Team credit balance 0 USD"}},
                    {.name = "neither usable",
                     .responses = answer("credits", R"({"balance":"$5","total_used":null})"),
                     .lines = {}},
                },
                {}, Texts::checked);
}

}  // namespace
}  // namespace tallyvane::mappers
