/*
 * Follows a Codex rate-limit answer on its way to a snapshot. A normalizer first moves the
 * answer's members into a common usage shape, then the shared mapper turns that shape into
 * metrics, plan and account. Some tests call the normalizer, the window helper or the account
 * reader directly, while the mapper tests send raw answers through both stages. A malformed member
 * is expected to cost only itself or its window; the whole reading fails only when no usable
 * window is left.
 */
#include "providers/codex_usage.hpp"

#include <gtest/gtest.h>

#include "providers/live_usage.hpp"

namespace tallyvane::providers {
namespace {

using Json = nlohmann::json;
using core::Metric;

// Runs both stages with the fixed fetch time 42, which the identity test expects back as
// fetched_at. Json::parse throws on broken text, so the argument must be valid JSON, if only
// "null".
std::expected<core::Snapshot, std::string> map_answer(std::string_view answer_json) {
  return map_live_usage(core::CoreProvider::codex, normalize_codex_rate_limits(Json::parse(answer_json)), 42);
}

// The reset time is in milliseconds here, although answers give seconds: a resetsAt of 100 is
// expected as 100000.
Metric metric(std::string label, double used, std::optional<std::int64_t> reset_at,
              std::optional<std::uint64_t> period_minutes) {
  return Metric{std::move(label), used, reset_at, period_minutes};
}

TEST(NormalizeCodexRateLimits, CopiesMembersIntoTheUsageShape) {
  // The normalizer converts only the window length, 300 minutes * 60 = 18000 seconds. The
  // percentage stays text where it was text, and the reset time stays in seconds, since the mapper
  // judges both later. The length 300.0 is a floating-point number in JSON, not an integer, and so
  // becomes null.
  const Json answer = Json::parse(R"({
    "rateLimits": {"planType": "plus", "credits": {"hasCredits": true},
                   "primary": {"usedPercent": 12.5, "resetsAt": 100, "windowDurationMins": 300},
                   "secondary": {"usedPercent": "7", "windowDurationMins": 300.0}},
    "rateLimitResetCredits": {"availableCount": 3},
    "ordinaryUsageAllowed": false})");
  EXPECT_EQ(normalize_codex_rate_limits(answer), Json::parse(R"({
    "plan_type": "plus", "credits": {"hasCredits": true}, "available_resets": 3, "included_usage_allowed": false,
    "rate_limit": {
      "primary_window": {"used_percent": 12.5, "reset_at": 100, "limit_window_seconds": 18000},
      "secondary_window": {"used_percent": "7", "reset_at": null, "limit_window_seconds": null}}})"));

  const Json empty_window = Json::parse(R"({"used_percent": null, "reset_at": null, "limit_window_seconds": null})");
  // An array has none of the expected members, yet the full shape must come back with nulls. The
  // reads below use the const operator[], which requires the key to exist, so a left-out member
  // would break them.
  const Json nothing = normalize_codex_rate_limits(Json::parse("[1, 2]"));
  EXPECT_EQ(nothing["plan_type"], nullptr);
  EXPECT_EQ(nothing["rate_limit"]["primary_window"], empty_window);
  EXPECT_EQ(nothing["rate_limit"]["secondary_window"], empty_window);
}

TEST(NormalizeCodexRateLimits, PrefersTheCodexEntryOfTheLimitMapWhenItIsAnObject) {
  // Both sources name a different plan, so the plan in the result tells which one was read.
  const char* by_id = R"({"rateLimitsByLimitId": {"codex": {"planType": "pro"}}, "rateLimits": {"planType": "plus"}})";
  const char* null_entry = R"({"rateLimitsByLimitId": {"codex": null}, "rateLimits": {"planType": "plus"}})";
  EXPECT_EQ(normalize_codex_rate_limits(Json::parse(by_id))["plan_type"], "pro");
  EXPECT_EQ(normalize_codex_rate_limits(Json::parse(null_entry))["plan_type"], "plus");
}

TEST(NormalizeCodexWindow, MultipliesWholeMinutesWithoutOverflow) {
  struct Case {
    const char* minutes;
    Json seconds;
  };
  // Only JSON integers are multiplied. 153722867280912930 * 60 = 9223372036854775800, just 7 below
  // the largest signed 64-bit value, so one more minute does not fit; the negative row fails at
  // the other end. 9223372036854775808 is already too large before the multiplication. The sign is
  // kept here, -5 giving -300, and the mapper is what drops a negative length.
  const Case cases[] = {
      {"300", 18000},
      {"-5", -300},
      {"300.0", nullptr},
      {"3e2", nullptr},
      {R"("300")", nullptr},
      {"153722867280912930", 9223372036854775800},
      {"153722867280912931", nullptr},  // times 60 overflows
      {"-153722867280912931", nullptr},
      {"9223372036854775808", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.minutes);
    // The number is pasted in without quotes, so the JSON parser itself decides whether it is an
    // integer, as 300, or a float, as 3e2.
    const Json block = Json::parse(std::string(R"({"primary": {"windowDurationMins": )") + c.minutes + "}}");
    EXPECT_EQ(normalize_codex_window(&block, "primary")["limit_window_seconds"], c.seconds);
  }
}

TEST(CodexUsageMapper, LabelsWindowsByTheirLength) {
  struct Case {
    std::string primary;
    std::string secondary;
    std::vector<Metric> expected;
  };
  // Both arguments are pasted in as raw JSON, which lets a case pass null or 300.0 as the length.
  const auto window = [](std::string minutes, std::string used = "10") {
    return R"({"usedPercent": )" + used + R"(, "windowDurationMins": )" + minutes + "}";
  };
  // A length of 300 means Session and 10080 (7 * 24 * 60) means Weekly in either position. Other
  // positive lengths, and unknown ones, are labelled by position: primary is Session, secondary is
  // Weekly, so 10079 gets both labels. Zero and negative lengths give Session even for the
  // secondary window and carry no period. The metrics keep the order primary, secondary, whatever
  // their labels.
  const Case cases[] = {
      {window("300"), window("10080"), {metric("Session", 10, {}, 300), metric("Weekly", 10, {}, 10080)}},
      {window("10080"), window("300"), {metric("Weekly", 10, {}, 10080), metric("Session", 10, {}, 300)}},
      {window("301"), window("301"), {metric("Session", 10, {}, 301), metric("Weekly", 10, {}, 301)}},
      {window("300.0"), window("300.0"), {metric("Session", 10, {}, {}), metric("Weekly", 10, {}, {})}},
      {window("-5"), window("-5"), {metric("Session", 10, {}, {}), metric("Session", 10, {}, {})}},
      {window("0"), window("0"), {metric("Session", 10, {}, {}), metric("Session", 10, {}, {})}},
      {window("10079"), window("10079"), {metric("Session", 10, {}, 10079), metric("Weekly", 10, {}, 10079)}},
      {window("null"), window("null"), {metric("Session", 10, {}, {}), metric("Weekly", 10, {}, {})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.primary + " / " + c.secondary);
    auto reading = map_answer(R"({"rateLimits": {"primary": )" + c.primary + R"(, "secondary": )" + c.secondary + "}}");
    ASSERT_TRUE(reading.has_value()) << reading.error();
    EXPECT_EQ(reading->metrics, c.expected);
  }
}

TEST(CodexUsageMapper, ReadsPercentagesAndResetTimesByTheValueRules) {
  struct Case {
    std::string window;
    std::optional<Metric> expected;  // none: the window is left out
  };
  // A bad reset time costs only the reset time, but a bad percentage costs the window. Seconds are
  // multiplied by 1000, so 9223372036854775 still fits in 64 bits and 9223372036854776 does not.
  // Text is accepted for the percentage but not for the reset time. Percentages above 100 are kept
  // as they are, negative ones are refused.
  const Case cases[] = {
      {R"({"usedPercent": "12.5", "resetsAt": 100})", metric("Session", 12.5, 100000, {})},
      {R"({"usedPercent": 150, "resetsAt": 100.5})", metric("Session", 150, {}, {})},
      {R"({"usedPercent": 0, "resetsAt": -1})", metric("Session", 0, -1000, {})},
      {R"({"usedPercent": 1, "resetsAt": 9223372036854775})", metric("Session", 1, 9223372036854775000, {})},
      {R"({"usedPercent": 1, "resetsAt": 9223372036854776})", metric("Session", 1, {}, {})},
      {R"({"usedPercent": 1, "resetsAt": "100"})", metric("Session", 1, {}, {})},
      {R"({"usedPercent": " 12.5"})", std::nullopt},
      {R"({"usedPercent": -1})", std::nullopt},
      {R"({"usedPercent": "NaN"})", std::nullopt},
      {R"({"usedPercent": true})", std::nullopt},
      {R"({"resetsAt": 100})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window);
    // The valid weekly window keeps the reading alive when the primary one is left out; without it
    // the mapper would return k_no_usage_limits instead of a shorter list.
    auto reading = map_answer(R"({"rateLimits": {"primary": )" + c.window +
                              R"(, "secondary": {"usedPercent": 1, "windowDurationMins": 10080}}})");
    ASSERT_TRUE(reading.has_value()) << reading.error();
    std::vector<Metric> expected;
    if (c.expected) expected.push_back(*c.expected);
    expected.push_back(metric("Weekly", 1, {}, 10080));
    EXPECT_EQ(reading->metrics, expected);
  }
}

TEST(CodexUsageMapper, FailsWithoutAUsableWindowEvenWithCredits) {
  // Neither window has a usable percentage, and credits alone do not make a reading.
  auto reading = map_answer(R"({"rateLimits": {"primary": {"usedPercent": "x"}, "secondary": null,
                                "credits": {"hasCredits": true, "unlimited": false, "balance": 5}}})");
  ASSERT_FALSE(reading.has_value());
  EXPECT_EQ(reading.error(), k_no_usage_limits);
  EXPECT_EQ(map_answer("null").error(), k_no_usage_limits);
}

TEST(CodexUsageMapper, BuildsTheReadingWithIdentityPlanAndAccount) {
  // The "unlimited" text is no boolean and is expected as absent, while the balance may be text:
  // "12.50" becomes 12.5. The missing secondary window does no harm.
  auto reading = map_answer(R"({"rateLimits": {"planType": "plus", "primary": {"usedPercent": 5},
                                "credits": {"hasCredits": true, "unlimited": "yes", "balance": "12.50"}},
                                "rateLimitResetCredits": {"availableCount": 3}, "ordinaryUsageAllowed": true})");
  ASSERT_TRUE(reading.has_value()) << reading.error();
  EXPECT_EQ(reading->id, core::CoreProvider::codex);
  EXPECT_EQ(reading->name, "Codex");
  EXPECT_EQ(reading->color, "#85858c");
  EXPECT_EQ(reading->initials, "\u2318");
  EXPECT_EQ(reading->plan, "plus");
  EXPECT_EQ(reading->fetched_at, 42);
  EXPECT_EQ(reading->spend_today, std::nullopt);
  EXPECT_EQ(reading->claude_extra_usage, std::nullopt);
  // The extra parentheses are needed because the preprocessor would split the macro's arguments at
  // the commas inside the braces.
  EXPECT_EQ(reading->codex_account, (core::CodexAccount{core::CodexCredits{true, std::nullopt, 12.5}, 3, true}));
}

TEST(CodexAccount, KeepsOnlyWellFormedMembers) {
  struct Case {
    std::string shape;
    core::CodexAccount expected;
  };
  // Each member is judged by itself, so a bad balance leaves "unlimited" in place. An empty
  // credits object gives credits with nothing known, which differs from no credits at all, the
  // result for null or text. The reset count must be a non-negative integer of at most
  // 9007199254740991, which is 2^53 - 1.
  const Case cases[] = {
      {R"({})", {}},
      {R"({"credits": null, "available_resets": null, "included_usage_allowed": null})", {}},
      {R"({"credits": "lots"})", {}},
      {R"({"credits": {}})", {core::CodexCredits{}, {}, {}}},
      {R"({"credits": {"balance": "-3", "hasCredits": 1, "unlimited": true}})",
       {core::CodexCredits{{}, true, {}}, {}, {}}},
      {R"({"available_resets": 3})", {{}, 3, {}}},
      {R"({"available_resets": 9007199254740991})", {{}, 9007199254740991, {}}},
      {R"({"available_resets": 9007199254740992})", {}},
      {R"({"available_resets": 3.0})", {}},
      {R"({"available_resets": -1})", {}},
      {R"({"available_resets": "3"})", {}},
      {R"({"included_usage_allowed": "true"})", {}},
      {R"({"included_usage_allowed": false})", {{}, {}, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    EXPECT_EQ(codex_account(Json::parse(c.shape)), c.expected);
  }
}

}  // namespace
}  // namespace tallyvane::providers
