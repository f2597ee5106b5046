/*
 * Feeds canned provider answers to the Zed, Amp, Ollama and Warp mappers and pins the usage lines,
 * plan and notice they produce. Small builders wrap a fragment in the JSON envelope that a
 * provider's mapper expects, and tables pair each answer with its expected lines in order. An
 * empty expected list means the mapper drops the data instead of reporting a guess. Plans and
 * notices are checked by calling the mapper directly. The Warp table also passes a fixed clock,
 * since grants expire against the current time.
 */
#include <gtest/gtest.h>

#include <string>

#include "additional/mappers/mappers.hpp"
#include "additional/mappers/readers.hpp"
#include "support/fake_clock.hpp"
#include "support/mapper_outputs.hpp"

namespace tallyvane::mappers {
namespace {

using testing::answer;
using testing::expect_mapped;
using testing::Lines;

// Both arguments go into the template as raw JSON, so a text plan must bring its own quotes and
// null can be passed as it is. Doubled braces are how fmt writes a literal brace.
additional::UsageResponses zed(std::string_view predictions, std::string_view plan = R"("zed_pro")") {
  return answer("account",
                fmt::format(R"({{"plan":{{"plan_v3":{},"usage":{{"edit_predictions":{}}}}}}})", plan, predictions));
}

// The percentage is used divided by limit: 42 of 2000 gives 2.1%, and 300 of 200 gives 150%
// because it isn't capped. A limit of zero yields no percentage, as there is nothing to divide by,
// but both amounts are still listed.
TEST(ZedMapper, ReportsEditPredictionsAgainstTheirLimit) {
  // The two fields fail differently. An unusable limit, such as text or 2147483648 (one above the
  // largest signed 32-bit value), only removes the percentage and the limit line. An unusable used
  // count removes everything, even beside a good limit. Used may go up to 4294967295, the largest
  // unsigned 32-bit value, and must be a JSON integer, so 42.0 is refused.
  expect_mapped(
      map_zed_usage,
      {
          {"limited",
           zed(R"({"used":42,"limit":{"limited":2000}})"),
           {"Edit predictions 2.1%", "Edit predictions used 42 predictions", "Edit prediction limit 2000 predictions"}},
          {"over the limit",
           zed(R"({"used":300,"limit":{"limited":200}})"),
           {"Edit predictions 150%", "Edit predictions used 300 predictions", "Edit prediction limit 200 predictions"}},
          {"zero limit",
           zed(R"({"used":0,"limit":{"limited":0}})"),
           {"Edit predictions used 0 predictions", "Edit prediction limit 0 predictions"}},
          {"unlimited", zed(R"({"used":42,"limit":"unlimited"})"), {"Edit predictions used 42 predictions"}},
          {"limit out of range",
           zed(R"({"used":42,"limit":{"limited":2147483648}})"),
           {"Edit predictions used 42 predictions"}},
          {"limit as text", zed(R"({"used":42,"limit":{"limited":"2000"}})"), {"Edit predictions used 42 predictions"}},
          {"largest used", zed(R"({"used":4294967295})"), {"Edit predictions used 4294967295 predictions"}},
          {"used too large", zed(R"({"used":4294967296,"limit":{"limited":2000}})"), {}},
          {"used floating", zed(R"({"used":42.0,"limit":{"limited":2000}})"), {}},
          {"used as text", zed(R"({"used":"42","limit":{"limited":2000}})"), {}},
          {"used negative", zed(R"({"used":-1})"), {}},
      });
}

TEST(ZedMapper, ShowsPlanCodesAsWordsAndSaysWhenUnlimited) {
  struct Case {
    std::string plan_code;
    std::optional<std::string> plan;
  };
  // Known codes match exactly, including case. An unknown code such as zed_team, or ZED_PRO in
  // capitals, is shown unchanged, and null leaves the plan unset.
  const Case cases[] = {
      {R"("zed_pro")", "Pro"},         {R"("zed_vip")", "VIP"},           {R"("zed_free")", "Free"},
      {R"("zed_student")", "Student"}, {R"("zed_business")", "Business"}, {R"("zed_pro_trial")", "Pro trial"},
      {R"("zed_team")", "zed_team"},   {R"("ZED_PRO")", "ZED_PRO"},       {"null", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plan_code);
    EXPECT_EQ(map_zed_usage(zed(R"({"used":1})", c.plan_code), {}).plan, c.plan);
  }
  // The sentence about unlimited predictions is added only for the exact text "unlimited".
  EXPECT_EQ(map_zed_usage(zed(R"({"used":1,"limit":"unlimited"})"), {}).notice,
            "Personal Zed edit-prediction usage only. The provider reports unlimited edit predictions. Agent tokens, "
            "model budgets, organization plans and spending are not included. No quota reset is inferred from the "
            "subscription period.");
  // With a capital U the value is not recognised, so the notice falls back to the wording without
  // that sentence.
  EXPECT_EQ(map_zed_usage(zed(R"({"used":1,"limit":"Unlimited"})"), {}).notice,
            "Personal Zed edit-prediction usage only. Agent tokens, model budgets, organization plans and spending are "
            "not included. No quota reset is inferred from the subscription period.");
  // The answer carries a valid plan code by default, but an unreadable used count discards the
  // plan and the notice as well.
  const MappedUsage invalid = map_zed_usage(zed(R"({"used":"1"})"), {});
  EXPECT_FALSE(invalid.plan);
  EXPECT_FALSE(invalid.notice);
}

// Going through the JSON library escapes line breaks and carriage returns in the text, so
// multi-line samples remain valid JSON.
additional::UsageResponses amp(std::string_view text) {
  return answer("balance", nlohmann::json{{"result", {{"displayText", text}}}}.dump());
}

// Amp states what remains, while the lines report what is used: 80% agent usage remaining becomes
// 20%, and $3.50 of $10.00 becomes 65%. Free balances and individual credits stay as remaining
// dollars. Bold marks, surrounding blanks and a trailing carriage return are tolerated, and output
// follows the order of the text, so a repeated kind of line is reported again.
TEST(AmpMapper, ReadsTheThreeLineShapesOfTheDisplayText) {
  std::string sixty_four_blank(64, '\n');
  // A line counts whole or not at all: 180% agent usage also loses the valid 25% orb figure beside
  // it, and $12 left of $10 loses the balance too. The credits sentence is 32 bytes long, so
  // padding it with 16,384 - 32 blanks lands exactly on the size limit. One blank more and the
  // entire text is ignored, though the sentence itself sits at the start.
  expect_mapped(
      map_amp_usage,
      {
          {"subscription",
           amp("**Amp Pro Subscription:** 80% agent usage and 25% orb usage remaining"),
           {"Agent usage 20%", "Orb usage 75%"}},
          {"free tier", amp("Amp Free: $3.50/$10.00 remaining"), {"Free allowance 65%", "Free balance 3.5 USD"}},
          {"free tier exhausted", amp("Amp Free: $0/$10 remaining"), {"Free allowance 100%", "Free balance 0 USD"}},
          {"free tier without a total", amp("Amp Free: $0/$0 remaining"), {"Free balance 0 USD"}},
          {"remaining above the total", amp("Amp Free: $12/$10 remaining"), {}},
          {"individual credits", amp("  Individual credits: $7.25 remaining\r"), {"Individual credits 7.25 USD"}},
          {"every line in order",
           amp("Welcome\n**Amp Team Subscription:** 100% agent usage and 0% orb usage remaining\r\n"
               "Individual credits: $1 remaining\nAmp Free: $1/$4 remaining\nIndividual credits: $2 remaining\n"),
           {"Agent usage 0%", "Orb usage 100%", "Free allowance 75%", "Individual credits 1 USD", "Free balance 1 USD",
            "Individual credits 2 USD"}},
          {"a display text at the top",
           answer("balance", R"({"displayText":"Individual credits: $3 remaining"})"),
           {"Individual credits 3 USD"}},
          {"unreadable figures",
           amp("Amp Pro Subscription: 80 % agent usage and 25% orb usage remaining\n"
               "Amp Pro Subscription: 180% agent usage and 25% orb usage remaining\n"
               "Amp Pro Subscription: 80% agent usage and about 25% orb usage remaining\n"
               "Amp Pro Subscription: 80% agent usage and 25%\n"
               "Amp Free: $3.50 of $10.00 remaining\nAmp Free: 3.50/$10.00 remaining\nAmp Free: $-1/$10 remaining\n"
               "Individual credits: 7.25 remaining\nIndividual credits: $1,000 remaining\n"
               "Individual credits: $inf remaining\nIndividual credits: $7.25"),
           {}},
          {"a 65th line is ignored", amp(sixty_four_blank + "Individual credits: $1 remaining"), {}},
          {"the 64th line is read",
           amp(std::string(63, '\n') + "Individual credits: $1 remaining"),
           {"Individual credits 1 USD"}},
          {"text over 16384 bytes", amp("Individual credits: $1 remaining" + std::string(16'384 - 32 + 1, ' ')), {}},
          {"text of 16384 bytes",
           amp("Individual credits: $1 remaining" + std::string(16'384 - 32, ' ')),
           {"Individual credits 1 USD"}},
          {"no display text", answer("balance", R"({"result":{"displayText":5}})"), {}},
      });
}

TEST(AmpMapper, TakesThePlanFromTheLastMatchingLine) {
  const MappedUsage pro = map_amp_usage(amp("Amp Pro Subscription: 80% agent usage and 25% orb usage remaining"), {});
  EXPECT_EQ(pro.plan, "Pro");
  EXPECT_EQ(pro.notice,
            "Read-only Amp balance RPC. Rounded renewal days and replenishment rates are not exact reset times.");
  // Both lines are readable and each names a plan; the later one replaces "Pro" with "Free".
  const MappedUsage free = map_amp_usage(
      amp("Amp Pro Subscription: 80% agent usage and 25% orb usage remaining\nAmp Free: $1/$2 remaining"), {});
  EXPECT_EQ(free.plan, "Free");
  // The line begins like a subscription but has no figures, so it sets neither a plan nor a
  // notice.
  const MappedUsage nothing = map_amp_usage(amp("Amp Pro Subscription: lots of usage"), {});
  EXPECT_FALSE(nothing.plan);
  EXPECT_FALSE(nothing.notice);
}

// Used credits are the allowance minus the balance: 3 left of 10 gives 70%. The balance is only
// reported together with a usable allowance, so a missing or zero allowance, or a balance above
// it, drops both lines. Purchased credits are read separately and must not be negative.
TEST(OllamaMapper, ReportsIncludedAndPurchasedBalances) {
  // Numbers may arrive as JSON numbers or as text. The session and weekly windows give a remaining
  // percentage, which is turned round: 30 remaining becomes 70% used. A value of 101 is out of
  // range and dropped, and a window placed beside the included object instead of inside it is
  // ignored. Reset times become milliseconds since 1970 in UTC.
  expect_mapped(
      map_ollama_usage,
      {
          {"included within the allowance",
           answer("balance", R"({"included":{"balance_usd":3,"allowance_usd":"10",)"
                             R"("period":{"until":"2026-02-01T00:00:00Z"}},"purchased":{"balance_usd":"4.5"}})"),
           {"Monthly included credits 70% reset 1769904000000", "Included balance 3 USD", "Purchased credits 4.5 USD"}},
          {"balance above the allowance",
           answer("balance", R"({"included":{"balance_usd":12,"allowance_usd":10}})"),
           {}},
          {"no allowance", answer("balance", R"({"included":{"balance_usd":3}})"), {}},
          {"zero allowance", answer("balance", R"({"included":{"balance_usd":0,"allowance_usd":0}})"), {}},
          {"older plan windows",
           answer("balance", R"({"included":{"session":{"remaining_percent":100},)"
                             R"("weekly":{"remaining_percent":"30","resets_at":"2026-01-02T00:00:00Z"}}})"),
           {"Session 0%", "Weekly 70% reset 1767312000000"}},
          {"windows outside the included balance are not read",
           answer("balance",
                  R"({"session":{"remaining_percent":100},"included":{"weekly":{"remaining_percent":101}}})"),
           {}},
          {"negative purchased balance", answer("balance", R"({"purchased":{"balance_usd":-1}})"), {}},
      });
  // This notice appears even without any response, unlike those of Zed and Amp, which need
  // readable usage.
  EXPECT_EQ(map_ollama_usage({}, {}).notice,
            "Cloud balances only. Team members may share these balances. Local models are not counted.");
}

// 2026-01-01T00:00:00Z.
constexpr std::int64_t k_now = 1767225600000;

// The account sits two levels deep, under a user object inside another user object.
additional::UsageResponses warp(std::string_view user) {
  return answer("quota", fmt::format(R"({{"data":{{"user":{{"user":{}}}}}}})", user));
}

// The allowance percentage needs isUnlimited to be the JSON value false: 50 of 200 then gives 25%.
// When the flag is true or the text "false", or the limit is zero, the percentage is left out and
// the used count remains.
TEST(WarpMapper, ReportsLegacyCreditsAndLiveGrants) {
  std::string seventeen_grants;
  // Seventeen grants is one more than the mapper reports. The comma goes before each grant except
  // the first, which keeps the array valid JSON.
  for (int i = 0; i < 17; ++i) seventeen_grants += std::string(i ? "," : "") + R"({"requestCreditsRemaining":1})";
  // The parentheses matter: they ask for sixteen copies of one line.
  const Lines sixteen(16, "User bonus credits remaining 1 credits");
  // The clock stands at the first moment of 2026. A grant that expires one second later is live,
  // but one that expires at that very moment is already gone. An expiration that can't be read as
  // a time, like "never", doesn't expire the grant, so its 7 credits stay; a negative amount is
  // dropped. A non-empty error list discards data that came with it, while an empty list changes
  // nothing.
  expect_mapped(
      map_warp_usage,
      {
          {"limited account",
           warp(R"({"requestLimitInfo":{"isUnlimited":false,"requestsUsedSinceLastRefresh":50,"requestLimit":"200",)"
                R"("nextRefreshTime":"2026-01-02T00:00:00Z"},"bonusGrants":[{"requestCreditsRemaining":20,)"
                R"("expiration":"2026-01-01T00:00:01Z"},{"requestCreditsRemaining":"5"}]})"),
           {"Legacy credit allowance 25% reset 1767312000000", "Legacy credits used 50 credits",
            "User bonus credits remaining 20 credits", "User bonus credits remaining 5 credits"}},
          {"unlimited account",
           warp(R"({"requestLimitInfo":{"isUnlimited":true,"requestsUsedSinceLastRefresh":50,"requestLimit":200}})"),
           {"Legacy credits used 50 credits"}},
          {"unlimited flag missing or text",
           warp(R"({"requestLimitInfo":{"isUnlimited":"false","requestsUsedSinceLastRefresh":50,"requestLimit":200}})"),
           {"Legacy credits used 50 credits"}},
          {"zero limit",
           warp(R"({"requestLimitInfo":{"isUnlimited":false,"requestsUsedSinceLastRefresh":0,"requestLimit":0}})"),
           {"Legacy credits used 0 credits"}},
          {"expired grants",
           warp(R"({"bonusGrants":[{"requestCreditsRemaining":20,"expiration":"2025-12-31T23:59:59Z"},)"
                R"({"requestCreditsRemaining":20,"expiration":"2026-01-01T00:00:00Z"},)"
                R"({"requestCreditsRemaining":-3},{"requestCreditsRemaining":7,"expiration":"never"}]})"),
           {"User bonus credits remaining 7 credits"}},
          {"sixteen grants at most", warp(R"({"bonusGrants":[)" + seventeen_grants + "]}"), sixteen},
          {"errors",
           answer("quota", R"({"errors":[{"message":"denied"}],"data":{"user":{"user":{"requestLimitInfo":)"
                           R"({"requestsUsedSinceLastRefresh":50}}}}})"),
           {}},
          {"empty error list",
           answer("quota", R"({"errors":[],"data":{"user":{"user":{"requestLimitInfo":)"
                           R"({"requestsUsedSinceLastRefresh":50}}}}})"),
           {"Legacy credits used 50 credits"}},
      },
      testing::FakeClock(k_now).clock());
  // A reported error suppresses the notice as well as the amounts.
  EXPECT_FALSE(map_warp_usage(answer("quota", R"({"errors":[1]})"), {}).notice);
  // An answer without errors keeps its notice even when it holds no account data.
  EXPECT_EQ(map_warp_usage(answer("quota", "{}"), {}).notice,
            "Legacy credit-account data from Warp's read-only usage query. Dollar-billed accounts may not expose these "
            "fields. Workspace and user grants are not combined; credits are not converted to dollars.");
}

}  // namespace
}  // namespace tallyvane::mappers
