/*
 * Feeds hand-written JSON answers to map_qoder_usage and map_byteplus_usage and states the lines,
 * plan, warning and notice each must give. Small helpers wrap a fragment in the provider's outer
 * JSON, answer() files the body under the request name "quota", and expect_mapped runs the mapper
 * over a table of cases. The tests share no state, so cases can be added or moved freely.
 * Designated initializers must follow the declaration order of the case struct, so keep name,
 * responses, lines and then the rest in the order used here.
 */
#include <gtest/gtest.h>

#include <string>

#include "additional/mappers/mappers.hpp"
#include "support/mapper_outputs.hpp"

namespace tallyvane::mappers {
namespace {

using testing::answer;
using testing::expect_mapped;
using testing::Texts;

// Expected even when the reply is null, so this notice does not depend on a bucket being readable.
constexpr const char* k_qoder_notice =
    "Account quota reported by Qoder CLI's get_usage_info control request. No prompt is sent, and session credits are "
    "not added to account usage. Qoder manages its own sign-in. No reset time or dollar conversion is inferred.";

// The argument is the inside of the usage object, without its braces; an extra brace in a case
// would break the JSON.
std::string qoder(const std::string& usage) { return R"({"usage":{)" + usage + "}}"; }

// Windows are listed before remaining amounts, and a bucket can give either one without the other.
// Only a boolean false in "available" hides a bucket: the text "false" leaves it readable, and 1
// of 2 gives 50%.
TEST(QoderMapper, ReadsTheThreeAllowanceBuckets) {
  // In the first case the organization bucket holds both cap 10 and total 1; used 5 gives 50%, so
  // the cap is the divisor. With a total but no cap, as in the zero-limit case, that bucket gives
  // no window. A plan total of 0 also gives no window, yet its remaining 0 is still shown. Counts
  // may be numeric text such as "12.5", but "12 credits" and -1 are dropped without a warning.
  expect_mapped(
      map_qoder_usage,
      {
          {.name = "every bucket",
           .responses = answer("quota", qoder(R"("userType":"pro",
                                 "userQuota":{"used":25,"total":100,"unit":"credits","remaining":75},
                                 "addOnQuota":{"available":true,"used":150,"total":100,"unit":"requests","remaining":"12.5"},
                                 "orgResourcePackage":{"used":5,"cap":10,"total":1,"unit":"tokens","remaining":5})")),
           .lines = {"Plan allowance 25%", "Add-on allowance 150%", "Organization allowance 50%",
                     "Plan allowance remaining 75 credits", "Add-on allowance remaining 12.5 requests",
                     "Organization allowance remaining 5 tokens"},
           .plan = "pro",
           .notice = k_qoder_notice},
          {.name = "an unavailable bucket gives nothing; a bucket without the flag is read",
           .responses = answer("quota", qoder(R"("userQuota":{"available":false,"used":1,"total":2,"unit":"credits",
                                                              "remaining":1},
                                                 "addOnQuota":{"available":"false","used":1,"total":2})")),
           .lines = {"Add-on allowance 50%"},
           .notice = k_qoder_notice},
          {.name = "a zero limit still gives the amount",
           .responses = answer("quota", qoder(R"("userQuota":{"used":0,"total":0,"unit":"credits","remaining":0},
                                                 "orgResourcePackage":{"used":1,"total":2})")),
           .lines = {"Plan allowance remaining 0 credits"},
           .notice = k_qoder_notice},
          {.name = "units of 32 bytes at most, without control characters",
           .responses = answer("quota", qoder(R"("userQuota":{"unit":")" + std::string(32, 'u') + R"(","remaining":1},
                                                 "addOnQuota":{"unit":")" +
                                              std::string(33, 'u') + R"(","remaining":1},
                                                 "orgResourcePackage":{"unit":"a\tb","remaining":1})")),
           .lines = {"Plan allowance remaining 1 " + std::string(32, 'u')},
           .notice = k_qoder_notice},
          {.name = "remaining counts that are not usable",
           .responses = answer("quota", qoder(R"("userQuota":{"unit":"credits","remaining":-1},
                                                 "addOnQuota":{"unit":"credits","remaining":"12 credits"})")),
           .lines = {},
           .notice = k_qoder_notice},
          {.name = "a reply without a response",
           .responses = answer("quota", "null"),
           .lines = {},
           .notice = k_qoder_notice},
      },
      {}, Texts::checked);
}

// Belongs to answers whose tenant matches; the cases for other tenants expect no notice.
constexpr const char* k_byteplus_notice =
    "BytePlus Coding Plan quota from the active Ark CLI identity. Personal and bound team-seat windows stay separate; "
    "no admin seat sweep or dollar/token estimate. The CLI manages its sign-in; Tallyvane never changes the profile or "
    "starts login.";

// Supplies the tenant the mapper accepts, so cases built on this helper test the items alone.
std::string byteplus(const std::string& items) { return R"({"viewer":{"tenant":"byteplus"},"items":[)" + items + "]}"; }

// Builds an item that passes the subscription check. The product decides the line prefix:
// "coding-plan" gives Personal and "coding-plan-team" gives Team seat.
std::string seat(const std::string& periods, const std::string& product = "coding-plan") {
  return R"({"subscribed":true,"product":")" + product + R"(","periods":[)" + periods + "]}";
}

// Separates two kinds of rejection: an item that does not apply is skipped quietly, while an item
// with a non-empty error, or a known period with an unreadable percentage, raises the warning.
TEST(BytePlusMapper, ReadsTheSubscribedSeatsWindows) {
  // Eight periods with a label that gives no line come before a valid one. The session period
  // would read 1% if the mapper looked past the eighth element or counted only the labels it
  // knows.
  std::string nine_periods;
  for (int i = 0; i < 8; ++i) nine_periods += R"({"label":"yearly","percent":1},)";
  nine_periods += R"({"label":"session","percent":1})";
  // The same arrangement one level up: unsubscribed items use up the limit of eight, so the valid
  // ninth seat stays unread.
  std::string nine_items;
  // Each element brings its own trailing comma, so the list is valid JSON only once the ninth item
  // is appended.
  for (int i = 0; i < 8; ++i) nine_items += R"({"subscribed":false},)";
  nine_items += seat(R"({"label":"session","percent":1})");
  // The expected 7.000000000000001% is not a typo: 7 becomes the fraction 0.07, and multiplying
  // that double by 100 gives this value. Both monthly periods of the team seat are kept, so labels
  // are not made unique. A numeric reset_at leaves the window without a reset. Product and label
  // are compared with case, which drops "Coding-Plan" and "Session", and an empty error text does
  // not count as an error.
  expect_mapped(
      map_byteplus_usage,
      {
          {.name = "personal and team seats",
           .responses =
               answer("quota", byteplus(seat(R"({"label":"session","percent":"42","reset_at":"2026-01-01T00:00:00Z"},
                                {"label":"weekly","percent":10,"reset_at":1767225600})") +
                                        "," +
                                        seat(R"({"label":"monthly","percent":100},{"label":"monthly","percent":7})",
                                             "coding-plan-team"))),
           .lines = {"Personal \u00b7 Session 42% reset 1767225600000", "Personal \u00b7 Weekly 10%",
                     "Team seat \u00b7 Monthly 100%", "Team seat \u00b7 Monthly 7.000000000000001%"},
           .notice = k_byteplus_notice},
          {.name = "items that are skipped quietly",
           .responses = answer(
               "quota",
               byteplus(R"({"subscribed":"true","product":"coding-plan","periods":[{"label":"session","percent":1}]},
                           {"product":"coding-plan","periods":[{"label":"session","percent":1}]},
                           {"subscribed":true,"product":"Coding-Plan","periods":[{"label":"session","percent":1}]},
                           {"subscribed":true,"product":"coding-plan","periods":{"label":"session","percent":1}},
                           {"error":"","subscribed":true,"product":"coding-plan",
                            "periods":[{"label":"Session","percent":1},{"label":"weekly","percent":5}]})")),
           .lines = {"Personal \u00b7 Weekly 5%"},
           .notice = k_byteplus_notice},
          {.name = "an item with an error",
           .responses = answer("quota", byteplus(R"({"error":"forbidden","subscribed":true,"product":"coding-plan",
                                                    "periods":[{"label":"session","percent":1}]})")),
           .lines = {},
           .warning = true,
           .notice = k_byteplus_notice},
          {.name = "percentages that cannot be read",
           .responses = answer("quota", byteplus(seat(R"({"label":"session","percent":100.5},
                                                        {"label":"session","percent":-1},
                                                        {"label":"weekly","percent":"high"},
                                                        {"label":"monthly"},
                                                        {"label":"monthly","percent":0})"))),
           .lines = {"Personal \u00b7 Monthly 0%"},
           .warning = true,
           .notice = k_byteplus_notice},
          {.name = "only the first eight periods",
           .responses = answer("quota", byteplus(seat(nine_periods))),
           .lines = {},
           .notice = k_byteplus_notice},
          {.name = "only the first eight items",
           .responses = answer("quota", byteplus(nine_items)),
           .lines = {},
           .notice = k_byteplus_notice},
      },
      {}, Texts::checked);
}

// The tenant is checked before anything else shows: on a mismatch there are no lines, no warning
// and no notice.
TEST(BytePlusMapper, ReadsNothingOfAnotherTenant) {
  // A period that would give Session 1% under the right tenant, so an empty result can come only
  // from the viewer.
  const std::string periods = R"({"label":"session","percent":1})";
  // The match is exact, so "BytePlus" is refused like any other name, and an answer without a
  // viewer is not assumed to belong to this tenant.
  expect_mapped(
      map_byteplus_usage,
      {
          {.name = "another tenant",
           .responses = answer("quota", R"({"viewer":{"tenant":"volcengine"},"items":[)" + seat(periods) + "]}"),
           .lines = {}},
          {.name = "tenant in another case",
           .responses = answer("quota", R"({"viewer":{"tenant":"BytePlus"},"items":[)" + seat(periods) + "]}"),
           .lines = {}},
          {.name = "no viewer", .responses = answer("quota", R"({"items":[)" + seat(periods) + "]}"), .lines = {}},
      },
      {}, Texts::checked);
}

}  // namespace
}  // namespace tallyvane::mappers
