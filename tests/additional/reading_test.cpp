/*
 * Checks the JSON written for readings and for provider errors. A reading has two writers, one for
 * text in a fixed member order and one for a JSON value, and both must agree. An error reply
 * carries a code, a message, an optional retry time and an optional last reading, which is
 * embedded in the same form as a reading on its own.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "additional/reading.hpp"

namespace tallyvane::additional {
namespace {

// NaN and infinity are in here because JSON has no way to write them: both writers must turn them
// into null. The second metric also lacks its reset time and its period.
AdditionalSnapshot sample_reading() {
  AdditionalSnapshot reading;
  reading.id = "deepseek";
  reading.name = "DeepSeek";
  reading.metrics = {{"Monthly", 12.5, 1700000000000, 43200}, {"Daily", NAN, std::nullopt, std::nullopt}};
  reading.amounts = {{"Balance", 7.25, "USD", ""}, {"Credits", std::numeric_limits<double>::infinity(), std::nullopt, "credits"}};
  reading.fetched_at = 1699999999123;
  return reading;
}

// Absent values are not all treated alike: a missing reset time is written as null, but a missing
// period leaves out periodMinutes altogether, as the "Daily" metric shows.
TEST(AdditionalSnapshotText, WritesEveryMemberInOrderWithNullsForAbsentValues) {
  EXPECT_EQ(write_additional_snapshot(sample_reading()),
            R"({"id":"deepseek","name":"DeepSeek","plan":null,"metrics":[)"
            R"({"label":"Monthly","usedPercent":12.5,"resetAt":1700000000000,"periodMinutes":43200},)"
            R"({"label":"Daily","usedPercent":null,"resetAt":null}],)"
            R"("amounts":[{"label":"Balance","value":7.25,"currency":"USD","unit":""},)"
            R"({"label":"Credits","value":null,"currency":null,"unit":"credits"}],)"
            R"("fetchedAt":1699999999123,"cached":false,"notice":null,"warning":false})");

  AdditionalSnapshot flagged;
  flagged.id = "zai";
  flagged.name = "Z.ai";
  flagged.plan = "Pro";
  flagged.notice = "Some \"fields\" are missing.";
  flagged.cached = true;
  flagged.warning = true;
  EXPECT_EQ(write_additional_snapshot(flagged),
            R"({"id":"zai","name":"Z.ai","plan":"Pro","metrics":[],"amounts":[],"fetchedAt":0,"cached":true,)"
            R"("notice":"Some \"fields\" are missing.","warning":true})");
}

TEST(NewAdditionalSnapshot, NamesTheProviderAndHoldsNothingElse) {
  const AdditionalSnapshot reading = new_additional_snapshot(find_additional_provider("zai-cn").value(), 1234);
  EXPECT_EQ(write_additional_snapshot(reading),
            R"j({"id":"zai-cn","name":"Z.ai China (BigModel)","plan":null,"metrics":[],"amounts":[],)j"
            R"j("fetchedAt":1234,"cached":false,"notice":null,"warning":false})j");
}

// Parsing drops the member order, so this compares names and values only. A member added to one
// writer and forgotten in the other fails here. The second round fills plan and notice, which are
// null in the first.
TEST(AdditionalSnapshotValue, HoldsTheSameMembersAndValuesAsTheText) {
  AdditionalSnapshot reading = sample_reading();
  EXPECT_EQ(additional_snapshot_value(reading), nlohmann::json::parse(write_additional_snapshot(reading)));
  reading.plan = "Team";
  reading.notice = "Partial.";
  EXPECT_EQ(additional_snapshot_value(reading), nlohmann::json::parse(write_additional_snapshot(reading)));
}

TEST(ProviderErrorReply, CarriesCodeMessageRetryAndLastReading) {
  // Unlike a reading, the error object has its members in alphabetical order, and empty optionals
  // are written as null instead of being left out.
  EXPECT_EQ(write_provider_error(unavailable_error("The provider usage response is too large.")),
            R"({"code":"unavailable","lastSnapshot":null,"message":"The provider usage response is too large.",)"
            R"("retryAt":null})");

  AdditionalSnapshot last = sample_reading();
  last.cached = true;
  ProviderError limited{ErrorCode::rate_limited, "The provider is limiting usage requests.", 1700000300000, last};
  nlohmann::json reply = nlohmann::json::parse(write_provider_error(limited));
  EXPECT_EQ(reply["code"], "rate_limited");
  EXPECT_EQ(reply["retryAt"], 1700000300000);
  EXPECT_EQ(reply["lastSnapshot"], additional_snapshot_value(last));
  EXPECT_EQ(reply["lastSnapshot"]["cached"], true);

  EXPECT_EQ(nlohmann::json::parse(write_provider_error({ErrorCode::sign_in_required, "x", {}, {}}))["code"],
            "sign_in_required");
}

// By default the JSON library throws when it writes a string that is not valid UTF-8, and the
// caller would get no reply. Here the byte FF becomes the replacement character, EF BF BD in
// UTF-8, and the rest of the message stays.
TEST(ProviderErrorReply, BytesThatAreNotUtf8StillGiveTheErrorObject) {
  nlohmann::json reply = nlohmann::json::parse(write_provider_error(unavailable_error("bad \xFF byte")));
  ASSERT_TRUE(reply.is_object());
  EXPECT_EQ(reply["code"], "unavailable");
  EXPECT_EQ(reply["message"], "bad \xEF\xBF\xBD byte");
}

}  // namespace
}  // namespace tallyvane::additional
