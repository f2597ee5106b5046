/*
 * Pins how the DeepSeek, Venice, CrofAI and Perplexity mappers turn balance and quota answers into
 * lines. Each table pairs a JSON answer with the lines expected from it, and some rows end in an
 * extra true for answers in which the provider says the account can't be used. Values that can't
 * be read are left out, and the tests show whether that costs one line or a whole row. Plans and
 * notices are checked by separate calls after the tables.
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
using testing::Lines;

// Each balance equals its row number, so the expected lines show which rows were read and in what
// order.
std::string deepseek_rows(int count) {
  std::string rows;
  for (int i = 0; i < count; ++i) {
    if (i) rows += ",";
    rows += R"({"currency":"USD","total_balance":)" + std::to_string(i) + "}";
  }
  return rows;
}

TEST(DeepSeekMapper, ReportsEachCurrencysBalances) {
  // Ten rows are sent below and only balances 0 to 7 may come back.
  Lines eight;
  for (int i = 0; i < 8; ++i) eight.push_back("Balance " + std::to_string(i) + " USD");
  // Currency codes are put in capitals and "EURO" is refused. A total of "1e400" is too large for
  // a double, so its row is skipped, whereas an unreadable grant loses only its own line. Negative
  // balances are kept. The limit of eight counts rows before they are checked: eight bare numbers
  // use it up, and the good ninth row is never read. Only the JSON value false marks the account
  // unavailable, and its balances are still listed.
  expect_mapped(
      map_deepseek_usage,
      {
          {"two currencies",
           answer(
               "balance",
               R"({"balance_infos":[{"currency":"USD","total_balance":"10.5","granted_balance":2,"topped_up_balance":8.5},
                                      {"currency":"cny","total_balance":70,"granted_balance":0,"topped_up_balance":"70"}]})"),
           {"Balance 10.5 USD", "Granted credits 2 USD", "Paid balance 8.5 USD", "Balance 70 CNY",
            "Granted credits 0 CNY", "Paid balance 70 CNY"}},
          {"negative balance, unreadable grant",
           answer(
               "balance",
               R"({"balance_infos":[{"currency":"USD","total_balance":-3.5,"granted_balance":"n/a","topped_up_balance":"-3.5"}]})"),
           {"Balance -3.5 USD", "Paid balance -3.5 USD"}},
          {"unusable rows skipped",
           answer("balance", R"({"balance_infos":[7,{"currency":"EURO","total_balance":1},{"total_balance":1},
                                      {"currency":"eur","total_balance":"1e400"}, {"currency":"EUR","total_balance":2}]})"),
           {"Balance 2 EUR"}},
          {"only the first eight rows", answer("balance", R"({"balance_infos":[)" + deepseek_rows(10) + "]}"), eight},
          {"skipped rows count toward eight",
           answer("balance", R"({"balance_infos":[1,2,3,4,5,6,7,8,{"currency":"USD","total_balance":1}]})"),
           {}},
          {"rows that are not a list",
           answer("balance", R"({"balance_infos":{"currency":"USD","total_balance":1}})"),
           {}},
          {"unavailable",
           answer("balance", R"({"is_available":false,"balance_infos":[{"currency":"USD","total_balance":0}]})"),
           {"Balance 0 USD"},
           true},
          {"availability as text", answer("balance", R"({"is_available":"false"})"), {}},
      });
  // Being available is not enough for a notice when no balance was reported.
  const MappedUsage empty = map_deepseek_usage(answer("balance", R"({"is_available":true})"), util::Clock{});
  EXPECT_FALSE(empty.notice);
  EXPECT_FALSE(empty.plan);
}

// A dollar balance may be negative, but a negative DIEM balance is dropped; zero is a real value
// and is shown. Balances count only inside the data object. As with DeepSeek, the refusal flag
// must be a JSON boolean, and the text "false" has no effect.
TEST(VeniceMapper, ReportsDollarsAndDiemApart) {
  expect_mapped(map_venice_usage,
                {
                    {"both balances",
                     answer("limits", R"({"data":{"balances":{"USD":-2,"DIEM":"12.25"}}})"),
                     {"USD balance -2 USD", "DIEM balance 12.25 DIEM"}},
                    {"negative DIEM", answer("limits", R"({"data":{"balances":{"DIEM":-1}}})"), {}},
                    {"zero DIEM", answer("limits", R"({"data":{"balances":{"DIEM":0}}})"), {"DIEM balance 0 DIEM"}},
                    {"balances outside data", answer("limits", R"({"balances":{"USD":5}})"), {}},
                    {"not permitted",
                     answer("limits", R"({"data":{"accessPermitted":false,"balances":{"USD":1}}})"),
                     {"USD balance 1 USD"},
                     true},
                    {"permitted as text",
                     answer("limits", R"({"data":{"accessPermitted":"false","balances":{"USD":1}}})"),
                     {"USD balance 1 USD"}},
                });
  EXPECT_EQ(map_venice_usage(answer("limits", R"({"data":{"apiTier":{"id":"Explorer"}}})"), {}).plan, "Explorer");
  // A tier id that is a number is not converted to text, so the plan stays unset.
  EXPECT_FALSE(map_venice_usage(answer("limits", R"({"data":{"apiTier":{"id":7}}})"), {}).plan);
}

// The two values are read independently, and zero credits are still reported. 9007199254740992 is
// 2 to the power 53, one past the range in which a double holds every integer exactly, and is
// refused. A JSON array in place of an object yields no lines and no failure.
TEST(CrofAiMapper, ReportsRequestsAndCredits) {
  expect_mapped(
      map_crofai_usage,
      {
          {"both",
           answer("usage", R"({"usable_requests":"120","credits":4.5})"),
           {"Available requests 120 requests", "Credits 4.5 credits"}},
          {"zero credits only", answer("usage", R"({"credits":0})"), {"Credits 0 credits"}},
          {"negative and overlarge", answer("usage", R"({"usable_requests":-1,"credits":9007199254740992})"), {}},
          {"not an object", answer("usage", "[]"), {}},
      });
}

// Each count stands alone, and zero is reported because it means nothing is left. Negative
// numbers, words and null each lose only their own line.
TEST(PerplexityMapper, ReportsWhatIsLeftAndAlwaysExplainsIt) {
  expect_mapped(
      map_perplexity_usage,
      {
          {"all four",
           answer(
               "limits",
               R"({"remaining_pro":600,"remaining_research":"20","remaining_labs":0,"remaining_agentic_research":3})"),
           {"Queries remaining 600 requests", "Research remaining 20 requests", "Labs remaining 0 requests",
            "Agentic research remaining 3 requests"}},
          {"unusable counts",
           answer("limits", R"({"remaining_pro":-1,"remaining_labs":"many","remaining_research":null})"),
           {}},
      });
  const MappedUsage empty = map_perplexity_usage({}, util::Clock{});
  EXPECT_TRUE(empty.amounts.empty());
  // The first operand guards the second: reading through an empty optional would be undefined
  // behaviour.
  EXPECT_TRUE(empty.notice && empty.notice->starts_with("Experimental consumer rate-limit endpoint"));
}

}  // namespace
}  // namespace tallyvane::mappers
