/*
 * Runs the ark CLI job against a fake command-line tool whose steps each test scripts. The job
 * starts up to two commands in order, a sign-in check and then the usage read, and passes on the
 * JSON of the second. The tests compare that answer or the error message, and the recorded calls
 * show which commands ran and with which arguments. The last two cover where the tool is looked
 * for.
 */
#include "additional/local/byteplus_ark_job.hpp"

#include <gtest/gtest.h>

#include "additional/local/cli_fixtures.hpp"
#include "providers/codex_fixtures.hpp"

namespace tallyvane::local {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using testing::CliRunTest;
using testing::FakeCli;

// Expected back exactly as printed: the percentage stays the text "42", since the job does not
// interpret the plan.
const Json k_plan = Json::parse(R"({"viewer":{"tenant":"byteplus"},"items":[{"product":"coding-plan",
  "subscribed":true,"periods":[{"label":"session","percent":"42","reset_at":"2026-01-01T00:00:00Z"}]}]})");

TEST_F(CliRunTest, ArkJobChecksTheSignInThenReadsTheUsagePlan) {
  struct Case {
    const char* name;
    Json auth;  // the fake's steps (see tests/helpers/fake_ark_cli.cpp)
    Json usage;
    // Left empty when the run must fail; `message` then holds the expected error.
    std::optional<Json> value;
    std::string_view message = {};
    std::size_t runs = 2;  // commands started
    // Rows where the fake hangs cut this to 200ms, so that they need not wait out the full ten
    // seconds.
    std::chrono::milliseconds deadline = 10s;
  };
  const Json signed_in = {{"json", {{"logged_in", true}, {"account", "acme"}}}};
  const Json plan = {{"json", k_plan}};
  // Only a JSON true counts as signed in; "true", 1 and null do not. Rows that fail at this check
  // expect one run, as the usage read must not start. The exit code outweighs the output: a check
  // that prints true but ends with 1 has failed.
  const Case cases[] = {
      {"signed in", signed_in, plan, k_plan},
      {"an unexpected plan is still the answer",
       signed_in,
       {{"json", {{"plan", "unknown"}}}},
       Json{{"plan", "unknown"}}},
      {"signed out", {{"json", {{"logged_in", false}}}}, plan, {}, k_ark_signed_out, 1},
      {"logged_in as text", {{"json", {{"logged_in", "true"}}}}, plan, {}, k_ark_signed_out, 1},
      {"logged_in as a number", {{"json", {{"logged_in", 1}}}}, plan, {}, k_ark_signed_out, 1},
      {"logged_in null", {{"json", {{"logged_in", nullptr}}}}, plan, {}, k_ark_signed_out, 1},
      {"no logged_in", {{"json", {{"status", "ok"}}}}, plan, {}, k_ark_signed_out, 1},
      {"not an object", {{"json", {true}}}, plan, {}, k_ark_signed_out, 1},
      {"sign-in check failed", {{"json", {{"logged_in", true}}}, {"code", 1}}, plan, {}, k_cli_failed, 1},
      {"sign-in check not JSON", {{"print", "Logged in"}}, plan, {}, k_cli_unsupported, 1},
      {"sign-in check silent", {{"end", "hang"}}, plan, {}, k_cli_timed_out, 1, 200ms},
      {"usage read failed", signed_in, {{"print", "{}"}, {"code", 2}}, {}, k_cli_failed},
      {"usage read not JSON", signed_in, {{"print", "no plan"}}, {}, k_cli_unsupported},
      {"usage read too long", signed_in, {{"bytes", k_cli_output_limit + 1}}, {}, k_cli_too_long},
      {"usage read silent", signed_in, {{"end", "hang"}}, {}, k_cli_timed_out, 2, 200ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCli tool("fake_ark_cli", "arkcli", {{"auth", c.auth}, {"usage", c.usage}});
    const CliAnswer answer = run_ark_cli_usage(settings_for(tool.folder(), c.deadline));
    if (c.value) {
      ASSERT_TRUE(answer.has_value()) << answer.error();
      EXPECT_EQ(*answer, *c.value);
    } else {
      ASSERT_FALSE(answer.has_value()) << answer->dump();
      EXPECT_EQ(answer.error(), c.message);
    }
    const auto calls = tool.calls();
    // Must stop the test on a wrong count, as the lines below index into the calls.
    ASSERT_EQ(calls.size(), c.runs);
    EXPECT_EQ(calls[0]["argv"], Json({tool.program().string(), "auth", "status", "--format", "json"}));
    if (c.runs == 2) {
      EXPECT_EQ(calls[1]["argv"], Json({tool.program().string(), "usage", "plan", "--format", "json"}));
    }
    expect_nothing_left();
  }
}

TEST_F(CliRunTest, ArkJobRunsTheCliOnPathBeforeTheProfileOne) {
  // The answers 1 and 2 serve only to tell which of the two copies ran.
  FakeCli on_path("fake_ark_cli", "arkcli", {{"auth", {{"json", {{"logged_in", true}}}}}, {"usage", {{"json", 1}}}});
  FakeCli in_profile("fake_ark_cli", "arkcli", {{"auth", {{"json", {{"logged_in", true}}}}}, {"usage", {{"json", 2}}}},
                     home() / ".arkcli-bp/bin");

  EXPECT_EQ(run_ark_cli_usage(settings_for(on_path.folder())), Json(1));
  // Has to stand before the next run, which does start the profile's copy.
  EXPECT_TRUE(in_profile.calls().empty());
  // Without it on PATH, the profile's own folder is searched.
  testing::TempDir empty;
  EXPECT_EQ(run_ark_cli_usage(settings_for(empty.path())), Json(2));
}

TEST_F(CliRunTest, ArkJobAsksToInstallTheCliWhenNoneIsFound) {
  testing::TempDir empty;
  EXPECT_EQ(run_ark_cli_usage(settings_for(empty.path())).error(), k_ark_missing);
}

}  // namespace
}  // namespace tallyvane::local
