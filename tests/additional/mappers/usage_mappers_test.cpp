/*
 * Checks the table that pairs provider ids with usage mappers and the lookup that runs one of
 * them. The first test compares the ids of the table with those of the embedded catalogue in both
 * directions, so a provider present on one side alone fails it. The other tests call
 * map_provider_usage with canned responses and look either at the error text or at the plan,
 * notice, warning and output lines of the result.
 */
#include "additional/mappers/usage_mappers.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "additional/catalog.hpp"
#include "config/hosts.hpp"
#include "embedded/providers_json.hpp"
#include "support/mapper_outputs.hpp"

namespace tallyvane::mappers {
namespace {

using testing::answer;

TEST(UsageMapperTable, HasOneRowForEveryReadyApiAndCommandLineProviderOfTheCatalogue) {
  auto catalog = additional::parse_catalog(embedded::providers_json(), config::HostSettings::builtin());
  ASSERT_TRUE(catalog.has_value()) << catalog.error();
  std::set<std::string_view> needed;
  for (const additional::ProviderSpec& entry : *catalog) {
    if (entry.is_ready() && entry.source != "local") needed.insert(entry.id);
  }
  // Collected apart from the membership check in the loop: the loop finds rows that nobody needs,
  // while the final comparison finds needed providers that have no row.
  std::set<std::string_view> ids;
  for (const MapperRow& row : usage_mappers()) {
    SCOPED_TRACE(std::string(row.provider_id));
    // insert() reports false for an id already present; the comparison of the two sets could not
    // show a repeated row.
    EXPECT_TRUE(ids.insert(row.provider_id).second) << "repeated id";
    EXPECT_NE(row.mapper, nullptr);
    EXPECT_TRUE(needed.contains(row.provider_id)) << "not a ready API or command-line provider";
  }
  EXPECT_EQ(ids, needed);
}

TEST(MapProviderUsage, ChoosesByExactIdAndDecidesWhetherTheReadingCounts) {
  const util::Clock clock;
  struct Case {
    std::string_view id;
    additional::UsageResponses responses;
    // Empty when the reading must count, otherwise the exact error text.
    std::optional<std::string> error;
  };
  // The lookup may neither fold case nor trim: "Alibaba" and "deepseek " both end without a
  // mapper. A zero is still a reading, so crofai with 0 credits succeeds, while crofai without a
  // response fails.
  const Case cases[] = {
      {"Alibaba", {}, std::string(k_no_mapper_message)},
      {"deepseek ", {}, std::string(k_no_mapper_message)},
      {"", {}, std::string(k_no_mapper_message)},
      {"kiro", {}, std::string(k_no_mapper_message)},
      // Nothing mapped and no notice; a plan alone does not count.
      {"crofai", {}, std::string(k_nothing_mapped_message)},
      {"venice", answer("limits", R"({"data":{"apiTier":{"id":"Pro"}}})"), std::string(k_nothing_mapped_message)},
      // Nothing mapped with a notice: the notice is the reason.
      {"deepseek", answer("balance", R"({"is_available":false})"),
       "DeepSeek reports insufficient balance for API calls."},
      {"crofai", answer("usage", R"({"credits":0})"), std::nullopt},
      // Ids that share a mapper reach it alike.
      {"minimax-cn",
       answer("quota",
              R"({"base_resp":{"status_code":1004},"model_remains":[{"current_interval_remaining_percent":5}]})"),
       std::string(k_nothing_mapped_message)},
      {"minimax-cn", answer("quota", R"({"model_remains":[{"current_interval_remaining_percent":5}]})"), std::nullopt},
      {"zai-cn", answer("quota", R"({"success":false,"limits":[{"type":"TIME_LIMIT","currentValue":1,"usage":2}]})"),
       std::string(k_nothing_mapped_message)},
      {"zai-cn", answer("quota", R"({"limits":[{"type":"TIME_LIMIT","currentValue":1,"usage":2}]})"), std::nullopt},
      {"openrouter", answer("key", R"({"data":{"is_free_tier":true}})"), std::string(k_nothing_mapped_message)},
      {"byteplus", answer("quota", R"({"viewer":{"tenant":"other"}})"), std::string(k_nothing_mapped_message)},
      {"neuralwatt", answer("quota", R"({"subscription":{"status":"canceled"}})"),
       "Neuralwatt does not report an active subscription. Available balances are shown."},
      {"copilot", answer("quota", R"({"token_based_billing":true})"),
       "This organization-managed seat does not report a personal percentage allowance. Organization billing is not "
       "requested."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id));
    auto mapped = map_provider_usage(c.id, c.responses, clock);
    if (c.error) {
      ASSERT_FALSE(mapped.has_value());
      EXPECT_EQ(mapped.error(), *c.error);
    } else {
      ASSERT_TRUE(mapped.has_value()) << mapped.error();
    }
  }
}

TEST(MapProviderUsage, KeepsPlanNoticeAndWarningOfAReadingThatCounts) {
  // The table above refuses the same tier when it stands alone. Here the balance "4.5", given as
  // text, adds one output line, so the reading counts and the plan, notice and warning come with
  // it.
  auto mapped = map_provider_usage(
      "venice",
      answer("limits", R"({"data":{"apiTier":{"id":"Pro"},"balances":{"USD":"4.5"},"accessPermitted":false}})"),
      util::Clock{});
  ASSERT_TRUE(mapped.has_value()) << mapped.error();
  EXPECT_EQ(mapped->plan, "Pro");
  EXPECT_TRUE(mapped->warning);
  EXPECT_EQ(mapped->notice, "Venice reports API access is not currently permitted.");
  EXPECT_EQ(testing::output_lines(*mapped), testing::Lines{"USD balance 4.5 USD"});
}

}  // namespace
}  // namespace tallyvane::mappers
