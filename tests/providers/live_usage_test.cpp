#include "providers/live_usage.hpp"

#include <gtest/gtest.h>

namespace tallyvane::providers {
namespace {

using Json = nlohmann::json;

TEST(UsagePlan, TakesAShortTextWithoutControlCharacters) {
  struct Case {
    Json answer;
    std::string plan;
  };
  const Case cases[] = {
      {{{"plan_type", "plus"}}, "plus"},
      {{{"plan_type", " Pro Max "}}, " Pro Max "},
      {{{"plan_type", ""}}, "Subscription"},
      {{{"plan_type", std::string(80, 'p')}}, std::string(80, 'p')},
      {{{"plan_type", std::string(81, 'p')}}, "Subscription"},
      {{{"plan_type", "a\tb"}}, "Subscription"},
      {{{"plan_type", "a\x7f"}}, "Subscription"},
      {{{"plan_type", "a\u0085"}}, "Subscription"},
      {{{"plan_type", "caf\u00e9 \u2318"}}, "caf\u00e9 \u2318"},
      {{{"plan_type", nullptr}, {"membershipType", "team"}}, "team"},
      {{{"plan_type", 3}, {"membershipType", "team"}}, "team"},
      {{{"plan_type", ""}, {"membershipType", "team"}}, "Subscription"},
      {{{"membershipType", "enterprise"}}, "enterprise"},
      {Json::object(), "Subscription"},
      {Json::array(), "Subscription"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.dump());
    EXPECT_EQ(usage_plan(c.answer), c.plan);
  }
}

TEST(FinishLiveUsage, FailsWithoutWindowsExceptForClaudeSpending) {
  const Json answer = Json::object();
  EXPECT_EQ(finish_live_usage(core::CoreProvider::cursor, answer, {}, 1).error(), k_no_usage_limits);
  EXPECT_EQ(finish_live_usage(core::CoreProvider::claude, answer, {{}, core::ClaudeExtraUsage{}}, 1).error(),
            k_no_usage_limits);

  core::ClaudeExtraUsage spent;
  spent.spent = 2.5;
  auto reading = finish_live_usage(core::CoreProvider::claude, answer, {{}, spent}, 7);
  ASSERT_TRUE(reading.has_value());
  EXPECT_TRUE(reading->metrics.empty());
  EXPECT_EQ(reading->claude_extra_usage, spent);
  EXPECT_EQ(reading->codex_account, std::nullopt);
  EXPECT_EQ(reading->name, "Claude");
  EXPECT_EQ(reading->plan, "Subscription");
  EXPECT_EQ(reading->fetched_at, 7);

  // Only Claude readings carry extra usage, only Codex readings the account.
  auto cursor = finish_live_usage(core::CoreProvider::cursor, answer, {{core::Metric{"Monthly", 1, {}, {}}}, spent}, 7);
  ASSERT_TRUE(cursor.has_value());
  EXPECT_EQ(cursor->claude_extra_usage, std::nullopt);
  EXPECT_EQ(cursor->codex_account, std::nullopt);
  EXPECT_EQ(cursor->initials, "\u2197");
}

}  // namespace
}  // namespace tallyvane::providers
