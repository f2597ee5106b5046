/*
 * Checks how map_kimi_usage, map_minimax_usage and map_zai_usage turn quota answers into labelled
 * percentages of use. Each test builds JSON from string helpers, passes it through answer() or
 * answers() under the request names, and lets expect_mapped compare the result with a table row.
 * The providers differ in what they report: counters, percentages remaining or percentages used,
 * and the expected lines always speak of the used share. Many rows place a tempting but invalid
 * element beside a valid one, so the order of elements inside the JSON matters.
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

// Goes with the warning when a reported ratio and the counters disagree; the lines themselves
// still come from the counters.
constexpr const char* k_kimi_conflict =
    "Kimi returned conflicting quota fields. Live counters are shown; contradictory ratios are omitted.";

// Only adds the outer braces, so callers join members with their own commas.
std::string kimi(const std::string& members) { return "{" + members + "}"; }

// A limits element: the window's unit and duration, then the detail object.
std::string kimi_limit(const std::string& unit, const std::string& duration, const std::string& detail) {
  // Unit and duration are inserted as raw JSON. Text therefore has to bring its own quotes, which
  // lets a case pass the number 5 as a unit or the text "5" as a duration.
  return R"({"window":{"timeUnit":)" + unit + R"(,"duration":)" + duration + R"(},"detail":)" + detail + "}";
}

// The session line comes from the first element of limits that is shorter than a day and has a
// usable detail; later ones are ignored. In the first case 24 hours is passed over, 300 minutes
// with 40 of 100 remaining gives 60%, and the 5-hour window after it, which would read 100%, is
// not reached.
TEST(KimiMapper, ReadsTheWeeklyCounterAndTheFirstShortWindow) {
  // One of ten used, so a window wrongly accepted would appear as Session 10%.
  const std::string hour_detail = R"({"limit":10,"used":1})";
  // Day-long windows give no session line but still count towards the eight elements that are
  // read.
  std::string eight_days;
  // The comma after each element means another element has to follow.
  for (int i = 0; i < 8; ++i) eight_days += kimi_limit(R"("TIME_UNIT_DAY")", "1", hour_detail) + ",";
  // Use is taken from "used" or worked out as limit minus remaining. With 130 remaining of 100 the
  // difference is negative and becomes 0%, while 150 used of 100 stays at 150%. A limit of 0
  // yields nothing, so the search moves on to the next window. Units are compared with case, a
  // unit that is a number is not recognised, and a negative duration is refused. Both resetTime
  // and reset_time are read.
  expect_mapped(
      map_kimi_usage,
      {
          {.name = "weekly and session",
           .responses = answer(
               "quota", kimi(R"("usage":{"limit":100,"used":25,"resetTime":"2026-01-01T00:00:00Z"},"limits":[)" +
                             kimi_limit(R"("TIME_UNIT_HOUR")", "24", R"({"limit":10,"used":9})") + "," +
                             kimi_limit(R"("TIME_UNIT_MINUTE")", "300",
                                        R"({"limit":"100","remaining":40,"reset_time":"2026-01-01T00:00:00Z"})") +
                             "," + kimi_limit(R"("TIME_UNIT_HOUR")", "5", R"({"limit":1,"used":1})") + "]")),
           .lines = {"Weekly 25% reset 1767225600000", "Session 60% reset 1767225600000"}},
          {.name = "a window whose detail yields nothing is passed over",
           .responses =
               answer("quota", kimi(R"("limits":[)" + kimi_limit(R"("TIME_UNIT_HOUR")", "5", R"({"limit":0})") + "," +
                                    kimi_limit(R"("TIME_UNIT_HOUR")", R"("5")", hour_detail) + "]")),
           .lines = {"Session 10%"}},
          {.name = "a day long or longer is not a session",
           .responses =
               answer("quota", kimi(R"("limits":[)" + kimi_limit(R"("TIME_UNIT_MINUTE")", "1440", hour_detail) + "," +
                                    kimi_limit(R"("time_unit_hour")", "5", hour_detail) + "," +
                                    kimi_limit("5", "5", hour_detail) + "," +
                                    kimi_limit(R"("TIME_UNIT_HOUR")", "-5", hour_detail) + "]")),
           .lines = {}},
          {.name = "the ninth element is never read",
           .responses = answer(
               "quota", kimi(R"("limits":[)" + eight_days + kimi_limit(R"("TIME_UNIT_HOUR")", "5", hour_detail) + "]")),
           .lines = {}},
          {.name = "remaining past the limit is 0 %, used past it is not clamped",
           .responses =
               answer("quota", kimi(R"("usage":{"limit":100,"remaining":130},"limits":[)" +
                                    kimi_limit(R"("TIME_UNIT_HOUR")", "5", R"({"limit":100,"used":150})") + "]")),
           .lines = {"Weekly 0%", "Session 150%"}},
      },
      {}, Texts::checked);
}

// The ratios are only a cross-check: limit_7d is held against the weekly counter and limit_5h
// against the session. They never replace a percentage, so all the rows expect 60% and 50%.
TEST(KimiMapper, FlagsRatiosThatContradictTheCounters) {
  // Leaves the object open, without a trailing comma; each case adds ",usages" itself before
  // kimi() closes the braces.
  const std::string counters = R"("usage":{"limit":100,"used":60},"limits":[)" +
                               kimi_limit(R"("TIME_UNIT_HOUR")", "5", R"({"limit":100,"used":50})") + "]";
  // The counters give 0.6 and 0.5. A session ratio of 0.5005 is 0.05 points away and passes, while
  // 0.501 is 0.1 points away and raises the warning, so the tolerance lies between them. One
  // disagreeing ratio is enough. Text such as "0.6" is compared as a number, but "half" and null
  // are ignored rather than treated as a conflict.
  expect_mapped(map_kimi_usage,
                {
                    {.name = "ratios that agree",
                     .responses = answer("quota", kimi(counters + R"(,"usages":{"limit_7d":{"used_ratio":"0.6"},
                                                                      "limit_5h":{"used_ratio":0.5005}})")),
                     .lines = {"Weekly 60%", "Session 50%"}},
                    {.name = "a weekly ratio that disagrees",
                     .responses = answer("quota", kimi(counters + R"(,"usages":{"limit_7d":{"used_ratio":0.5}})")),
                     .lines = {"Weekly 60%", "Session 50%"},
                     .warning = true,
                     .notice = k_kimi_conflict},
                    {.name = "a tenth of a point in decimal is already too far",
                     .responses = answer("quota", kimi(counters + R"(,"usages":{"limit_5h":{"used_ratio":0.501}})")),
                     .lines = {"Weekly 60%", "Session 50%"},
                     .warning = true,
                     .notice = k_kimi_conflict},
                    {.name = "ratios that are not numbers are ignored",
                     .responses = answer("quota", kimi(counters + R"(,"usages":{"limit_7d":{"used_ratio":"half"},
                                                                      "limit_5h":{"used_ratio":null}})")),
                     .lines = {"Weekly 60%", "Session 50%"}},
                },
                {}, Texts::checked);
}

// This provider reports what remains, so the used share is 100 minus the value: 40 becomes 60% and
// "100" becomes 0%. The entry named "general" is preferred wherever it stands; without one, the
// first entry is read.
TEST(MiniMaxMapper, ReadsTheGeneralEntryOfTheTokenPlan) {
  // The two end times differ on purpose: the session end is in milliseconds and is read, the
  // weekly end is in seconds and leaves its line without a reset.
  const std::string general =
      R"({"model_name":"general","current_interval_remaining_percent":40,"end_time":1767225600000,
          "current_weekly_remaining_percent":"100","weekly_end_time":1767225600})";
  // The entries sit in "data", or in the answer itself when that member is absent. A "data" that
  // is present but null is still taken as the body, so the entries beside it are not read. Status
  // 1004 removes the plan along with the lines, whereas the floating 1.0 does not count as a
  // failure. Percentages outside 0 to 100 are dropped instead of clamped, and an end time given as
  // text is ignored.
  expect_mapped(
      map_minimax_usage,
      {
          {.name = "the general entry",
           .responses = answer("quota", R"({"base_resp":{"status_code":0},"data":{"current_subscribe_title":"Plus",
                                            "model_remains":[{"model_name":"video","current_interval_remaining_percent":1},)" +
                                            general + "]}}"),
           .lines = {"Session 60% reset 1767225600000", "Weekly 0%"},
           .plan = "Plus"},
          {.name = "the first entry without a general one, the body without data",
           .responses =
               answer("quota", R"({"model_remains":[{"model_name":"video","current_interval_remaining_percent":75,
                                                              "end_time":"1767225600000","weekly_end_time":1.7672256e12}],
                                            "base_resp":{"status_code":1.0}})"),
           .lines = {"Session 25%"}},
          {.name = "percentages out of range",
           .responses = answer("quota", R"({"data":{"model_remains":[{"current_interval_remaining_percent":100.5,
                                                                       "current_weekly_remaining_percent":-1}]}})"),
           .lines = {}},
          {.name = "a failed status empties the result",
           .responses = answer("quota", R"({"base_resp":{"status_code":1004},"data":{"current_subscribe_title":"Plus",
                                            "model_remains":[)" +
                                            general + "]}}"),
           .lines = {}},
          {.name = "a null data member is the body",
           .responses = answer("quota", R"({"data":null,"model_remains":[)" + general + "]}"),
           .lines = {}},
          {.name = "no entries gives the plan alone",
           .responses = answer("quota", R"({"data":{"current_subscribe_title":"Max","model_remains":[]}})"),
           .lines = {},
           .plan = "Max"},
      },
      {}, Texts::checked);
}

// Wraps limits in "data"; the case that tests an answer without that member writes its JSON by
// hand.
std::string zai_quota(const std::string& limits) { return R"({"data":{"limits":[)" + limits + "]}}"; }

// Two kinds of limit are read. TIME_LIMIT divides currentValue by usage, where usage is the
// allowance, so 3 of "10" is 30%. TOKENS_LIMIT and CREDIT_LIMIT bring a finished percentage, and
// unit with number picks the label.
TEST(ZaiMapper, ReadsSearchesAndTokenWindows) {
  // Two products, so that the expected plan shows the first one is taken.
  const std::string subscription = R"({"data":[{"productName":"GLM Coding Pro"},{"productName":"Other"}]})";
  // Elements of an unknown type give no line but fill the sixteen places, which keeps the valid
  // seventeenth from being read.
  std::string sixteen_unknown;
  for (int i = 0; i < 16; ++i) sixteen_unknown += R"({"type":"OTHER"},)";
  // Unit 3 with number 5 is Session, but with 24 it is Weekly. The unit must be an integer, so 3.0
  // and "3" give nothing, though number may be text. A label is used once, hence Weekly 10%
  // without the later 20%, while search limits may repeat. "name" is consulted only when "type" is
  // not text. A false "success" also discards the plan from the subscription answer. A reset in
  // seconds is ignored, and 120% is not clamped.
  expect_mapped(
      map_zai_usage,
      {
          {.name = "every kind",
           .responses =
               answers({{"quota",
                         zai_quota(R"({"type":"TIME_LIMIT","currentValue":3,"usage":"10","nextResetTime":1767225600000},
                              {"type":"TOKENS_LIMIT","unit":3,"number":5,"percentage":7,"nextResetTime":1767225600},
                              {"name":"CREDIT_LIMIT","unit":6,"number":"1","percentage":20},
                              {"type":"TOKENS_LIMIT","unit":5,"number":1,"percentage":120})")},
                        {"subscription", subscription}}),
           .lines = {"Web searches 30% reset 1767225600000", "Session 7.000000000000001%", "Weekly 20%",
                     "Monthly 120%"},
           .plan = "GLM Coding Pro"},
          {.name = "the unit and length decide the label",
           .responses = answer("quota", zai_quota(R"({"type":"TOKENS_LIMIT","unit":3,"number":24,"percentage":1},
                                     {"type":"TOKENS_LIMIT","unit":7,"number":1,"percentage":2},
                                     {"type":"TOKENS_LIMIT","unit":3.0,"number":1,"percentage":3},
                                     {"type":"TOKENS_LIMIT","unit":"3","number":1,"percentage":4},
                                     {"type":"TOKENS_LIMIT","unit":3,"number":0,"percentage":5},
                                     {"type":"TOKENS_LIMIT","unit":3,"number":1,"percentage":-5})")),
           .lines = {"Weekly 1%"}},
          {.name = "one window per label, every search limit",
           .responses = answer("quota", zai_quota(R"({"type":"TOKENS_LIMIT","unit":6,"number":1,"percentage":10},
                                     {"type":"CREDIT_LIMIT","unit":4,"number":1,"percentage":20},
                                     {"type":"TIME_LIMIT","currentValue":1,"usage":4},
                                     {"type":"TIME_LIMIT","currentValue":2,"usage":4},
                                     {"type":"TIME_LIMIT","currentValue":2,"usage":0})")),
           .lines = {"Weekly 10%", "Web searches 25%", "Web searches 50%"}},
          {.name = "a type that is text wins over the name",
           .responses = answer("quota", zai_quota(R"({"type":"OTHER","name":"TIME_LIMIT","currentValue":1,"usage":4},
                                                    {"type":7,"name":"TIME_LIMIT","currentValue":1,"usage":2})")),
           .lines = {"Web searches 50%"}},
          {.name = "only the first sixteen elements",
           .responses =
               answer("quota", zai_quota(sixteen_unknown + R"({"type":"TIME_LIMIT","currentValue":1,"usage":4})")),
           .lines = {}},
          {.name = "an answer without data is the body; no subscriptions, no plan",
           .responses = answers({{"quota", R"({"limits":[{"type":"TIME_LIMIT","currentValue":1,"usage":4}]})"},
                                 {"subscription", R"({"data":[]})"}}),
           .lines = {"Web searches 25%"}},
          {.name = "a failed answer empties the result",
           .responses = answers({{"quota", R"({"success":false,"data":{"limits":[{"type":"TIME_LIMIT",
                                               "currentValue":1,"usage":4}]}})"},
                                 {"subscription", subscription}}),
           .lines = {}},
      },
      {}, Texts::checked);
}

}  // namespace
}  // namespace tallyvane::mappers
