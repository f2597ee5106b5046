// The command-line providers as the engine reads them: the local reader dispatch with the real
// jobs on the compiled stand-ins and the built-in usage mapping.
#include <gtest/gtest.h>

#include "additional/local/byteplus_ark_job.hpp"
#include "additional/local/cli_fixtures.hpp"
#include "additional/local/local_dispatch.hpp"
#include "additional/local/local_fixtures.hpp"
#include "additional/local/qoder_exchange.hpp"

namespace tallyvane::local {
namespace {

using Json = nlohmann::json;
using testing::CliRunTest;
using testing::FakeCli;

class CliProviderReadingTest : public CliRunTest {
 protected:
  // Takes the default readers and swaps the two command-line jobs for ones bound to the tool's
  // folder. map_usage stays as built, so the result has passed through the real mapping.
  LocalReading read(std::string_view id, const FakeCli& tool) {
    LocalReaders readers = default_local_readers(m_clock.clock());
    const CliSettings settings = settings_for(tool.folder());
    readers.cli.byteplus = [settings] { return run_ark_cli_usage(settings); };
    readers.cli.qoder = [settings] { return run_qoder_usage(settings); };
    LocalReaderPermits permits(additional::k_local_reader_permits);
    return read_local_provider(permits, testing::local_spec(std::string(id), "cli"), readers);
  }

  // A fixed time, so that fetched_at can be compared exactly.
  testing::FakeClock m_clock{testing::k_local_now};
};

TEST_F(CliProviderReadingTest, BytePlusPlanBecomesItsSeatWindows) {
  // One percent is a number and the other a text, and the second period has no reset_at: the
  // expected metrics want 7.5 read from the text and an empty reset time.
  const Json plan = Json::parse(R"({"viewer":{"tenant":"byteplus"},"items":[{"product":"coding-plan",
    "subscribed":true,"periods":[{"label":"session","percent":42,"reset_at":"2024-03-15T17:00:00Z"},
    {"label":"weekly","percent":"7.5"}]}]})");
  FakeCli tool("fake_ark_cli", "arkcli", {{"auth", {{"json", {{"logged_in", true}}}}}, {"usage", {{"json", plan}}}});
  const LocalReading reading = read("byteplus", tool);
  ASSERT_TRUE(reading.has_value()) << reading.error().message;
  EXPECT_EQ(reading->id, "byteplus");
  EXPECT_EQ(reading->fetched_at, testing::k_local_now);
  EXPECT_EQ(reading->metrics, (std::vector<core::Metric>{
                                  {"Personal · Session", 42, testing::utc_ms(2024, 3, 15, 17), std::nullopt},
                                  {"Personal · Weekly", 7.5, std::nullopt, std::nullopt},
                              }));
  EXPECT_TRUE(reading->notice.has_value());
  EXPECT_FALSE(reading->warning);

  // The scenario has no usage step, so the refusal has to come from the auth answer.
  FakeCli signed_out("fake_ark_cli", "arkcli", {{"auth", {{"json", {{"logged_in", false}}}}}});
  const LocalReading refused = read("byteplus", signed_out);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, additional::ErrorCode::unavailable);
  EXPECT_EQ(refused.error().message, k_ark_signed_out);
}

TEST_F(CliProviderReadingTest, QoderUsageInfoBecomesItsAllowances) {
  // 150 used of 100 gives 150 percent, not capped at 100, and the remaining 0 is still an amount
  // of its own. The add-on quota is marked unavailable and must add neither a metric nor an
  // amount.
  const Json usage = Json::parse(R"({"usage":{"userType":"Pro",
    "userQuota":{"used":150,"total":100,"remaining":0,"unit":"credits"},
    "addOnQuota":{"available":false,"used":1,"total":2,"remaining":1,"unit":"credits"}}})");
  // Wraps the payload twice, as response.response, beside the request id. Without a payload the
  // inner member is left out rather than set to null.
  const auto answer = [](std::string_view id, const std::optional<Json>& inner) {
    Json response = {{"request_id", std::string(id)}, {"subtype", "success"}};
    if (inner) response["response"] = *inner;
    return Json{{"type", "control_response"}, {"response", response}}.dump();
  };
  FakeCli tool("fake_qoder_cli", "qodercli",
               {{"initialize", {answer("tallyvane-init", Json::object())}},
                {"get_usage_info", {answer("tallyvane-usage", usage)}}});
  const LocalReading reading = read("qoder", tool);
  ASSERT_TRUE(reading.has_value()) << reading.error().message;
  EXPECT_EQ(reading->plan, "Pro");
  EXPECT_EQ(reading->metrics, (std::vector<core::Metric>{{"Plan allowance", 150, std::nullopt, std::nullopt}}));
  ASSERT_EQ(reading->amounts.size(), 1u);
  EXPECT_EQ(reading->amounts[0].label, "Plan allowance remaining");
  EXPECT_EQ(reading->amounts[0].value, 0);
  EXPECT_EQ(reading->amounts[0].unit, "credits");

  // A success without an inner response reaches the mapper as null, which finds nothing in it.
  FakeCli empty("fake_qoder_cli", "qodercli",
                {{"initialize", {answer("tallyvane-init", std::nullopt)}},
                 {"get_usage_info", {answer("tallyvane-usage", std::nullopt)}}});
  const LocalReading refused = read("qoder", empty);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().message.starts_with("Account quota reported by Qoder CLI")) << refused.error().message;
}

TEST(CliProviderReaders, AreBuiltIntoTheDefaultReaders) {
  // An empty clock argument is enough, because the readers are checked for being set and not
  // called.
  const LocalReaders readers = default_local_readers({});
  EXPECT_TRUE(readers.cli.byteplus);
  EXPECT_TRUE(readers.cli.qoder);
  EXPECT_TRUE(readers.cli.map_usage);
}

}  // namespace
}  // namespace tallyvane::local
