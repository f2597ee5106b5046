#include "providers/codex_app_server.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "providers/codex_exchange.hpp"
#include "providers/codex_fixtures.hpp"
#include "support/fake_environment.hpp"
#include "support/process_checks.hpp"
#include "support/temp_dir.hpp"

namespace tallyvane::providers {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using testing::FakeAppServer;
using testing::TempDir;

const Json k_fake_rate_limits = Json::parse(R"({"rateLimits":{"limitId":"codex","planType":"plus",
    "primary":{"usedPercent":25,"windowDurationMins":300,"resetsAt":1767000000},
    "secondary":{"usedPercent":40.5,"windowDurationMins":10080,"resetsAt":1767500000},
    "credits":{"hasCredits":true,"unlimited":false,"balance":"12.50"}},
    "rateLimitsByLimitId":null,"rateLimitResetCredits":{"availableCount":2},"ordinaryUsageAllowed":true})");

const std::vector<std::string> k_child_environment = {"PATH=/usr/bin:/bin", "KEEP_ME=1", "OPENAI_API_KEY=sk-user",
                                                      "OPENAI_BASE_URL=https://proxy.invalid", "CODEX_API_KEY=ck"};

std::vector<std::string> token_homes(const fs::path& root) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(root))
    if (entry.path().filename().string().starts_with(k_token_home_prefix)) names.push_back(entry.path().filename());
  return names;
}

// One lookup against the fake app-server, with the checks every scenario must pass: no child
// left to reap, no descriptor left open, no private home left behind.
class CodexLookupTest : public ::testing::Test {
 protected:
  void SetUp() override { m_descriptors = testing::open_descriptors(); }
  void TearDown() override {
    EXPECT_TRUE(testing::has_no_children());
    EXPECT_EQ(testing::open_descriptors(), m_descriptors);
    EXPECT_TRUE(token_homes(m_runtime.path()).empty());
  }

  CodexLookupSettings settings_for(const FakeAppServer& server, std::chrono::milliseconds deadline = 10s) const {
    CodexLookupSettings settings;
    settings.environment =
        testing::fake_environment({{"PATH", server.folder().string()}, {"XDG_RUNTIME_DIR", m_runtime.path().string()}});
    settings.child_environment = k_child_environment;
    settings.sign_in_deadline = deadline;
    settings.token_deadline = deadline;
    return settings;
  }

  CodexLookupOutcome lookup(const FakeAppServer& server, LookupMode mode, std::chrono::milliseconds deadline = 10s,
                            credentials::AccountToken token = {"at-123", "acc-9"}) {
    const auto settings = settings_for(server, deadline);
    return mode == LookupMode::sign_in ? lookup_codex_cli_limits(m_profile.path(), settings)
                                       : lookup_codex_token_limits(token, settings);
  }

  const TempDir& runtime() const { return m_runtime; }
  const std::set<int>& descriptors_before() const { return m_descriptors; }
  const TempDir& profile() const { return m_profile; }

 private:
  TempDir m_runtime;
  TempDir m_profile;
  std::set<int> m_descriptors;
};

TEST_F(CodexLookupTest, EndsEveryScenarioWithItsOutcome) {
  struct Case {
    const char* scenario;
    LookupMode mode;
    std::optional<Json> result;  // none: the failure below
    std::string_view message = {};
    std::optional<std::uint64_t> retry = {};
    std::chrono::milliseconds deadline = 10s;
  };
  const auto sign_in = LookupMode::sign_in;
  const auto token = LookupMode::account_token;
  const Case cases[] = {
      {"happy", sign_in, k_fake_rate_limits},
      {"happy", token, k_fake_rate_limits},
      {"other_ids", sign_in, k_fake_rate_limits},
      {"request_with_id_1", sign_in, Json()},
      {"init_error", sign_in, {}, k_initialize_failed},
      {"init_error", token, {}, k_initialize_failed},
      {"refresh", sign_in, {}, k_token_expired},
      {"refresh_without_id", token, {}, k_token_expired},
      {"not_json", sign_in, {}, k_response_unsupported},
      {"empty_line", token, {}, k_response_unsupported},
      {"oversized_line", sign_in, {}, k_response_too_large},
      {"budget", sign_in, {}, k_lookup_incomplete},
      {"rate_limited", sign_in, {}, k_rate_limited, 120},
      {"rate_limited", token, {}, k_rate_limited, 120},
      {"auth_required", sign_in, {}, k_sign_in_cannot_read_limits},
      {"auth_required", token, {}, k_token_cannot_read_limits},
      {"token_rejected", token, {}, k_token_not_accepted},
      {"login_wrong_type", token, {}, k_token_not_accepted},
      {"exit_without_answer", sign_in, {}, k_lookup_incomplete},
      {"exit_after_handshake", token, {}, k_lookup_incomplete},
      {"silent", sign_in, {}, k_lookup_timed_out, {}, 200ms},
      {"silent", token, {}, k_lookup_timed_out, {}, 200ms},
      {"grandchild", sign_in, {}, k_lookup_timed_out, {}, 200ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} ({})", c.scenario, c.mode == sign_in ? "sign-in" : "token"));
    FakeAppServer server(c.scenario);
    const auto outcome = lookup(server, c.mode, c.deadline);
    if (c.result) {
      ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
      EXPECT_EQ(*outcome, *c.result);
    } else {
      ASSERT_FALSE(outcome.has_value()) << outcome->dump();
      EXPECT_EQ(outcome.error().message, c.message);
      EXPECT_EQ(outcome.error().retry_delay_seconds, c.retry);
    }
    EXPECT_TRUE(testing::has_no_children());
    EXPECT_EQ(testing::open_descriptors(), descriptors_before());
    EXPECT_TRUE(token_homes(runtime().path()).empty());
    if (auto grandchild = server.grandchild()) {
      // It held the output pipe in the child's group: stopping the child ended it too.
      EXPECT_TRUE(testing::process_ends_within(*grandchild, 5s));
    }
  }
}

TEST_F(CodexLookupTest, WritesNeverOutlastTheDeadline) {
  // The app-server stops reading after the handshake; the sign-in request is larger than the
  // pipe holds, so without a bound on writes the lookup would never end.
  FakeAppServer server("stop_reading");
  const auto outcome = lookup(server, LookupMode::account_token, 300ms, {std::string(1 << 20, 't'), std::nullopt});
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().message, k_request_not_sent);
}

TEST_F(CodexLookupTest, AGrandchildOutsideTheGroupCannotHoldTheLookup) {
  FakeAppServer server("escaped_grandchild");
  const auto outcome = lookup(server, LookupMode::sign_in, 200ms);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().message, k_lookup_timed_out);
  const auto grandchild = server.grandchild();
  ASSERT_TRUE(grandchild.has_value());
  ::kill(*grandchild, SIGKILL);
  EXPECT_TRUE(testing::process_ends_within(*grandchild, 5s));
}

TEST_F(CodexLookupTest, StartsTheSignInChildWithTheProfileAsItsHome) {
  FakeAppServer server("happy");
  ASSERT_TRUE(lookup(server, LookupMode::sign_in).has_value());
  const Json start = server.start();
  EXPECT_EQ(start["argv"], Json({server.program().string(), "app-server", "--listen", "stdio://"}));
  EXPECT_EQ(start["env"]["CODEX_HOME"], profile().path().string());
  EXPECT_EQ(start["env"]["OPENAI_API_KEY"], "sk-user");
  EXPECT_EQ(start["env"]["KEEP_ME"], "1");
  EXPECT_EQ(start["cwd"], fs::current_path().string());
  EXPECT_EQ(start["fds"], Json({0, 1, 2}));
  EXPECT_EQ(start["own_group"], true);
  EXPECT_EQ(start["sigpipe_default"], true);
}

TEST_F(CodexLookupTest, StartsTheTokenChildInAPrivateHomeWithoutTheUsersKeys) {
  FakeAppServer server("happy");
  ASSERT_TRUE(lookup(server, LookupMode::account_token).has_value());
  const Json start = server.start();
  EXPECT_EQ(start["argv"], Json({server.program().string(), "app-server", "--listen", "stdio://", "-c",
                                 "cli_auth_credentials_store=\"file\""}));
  EXPECT_EQ(start["argv"][5].get<std::string>().size(), 33u);
  const fs::path home = start["env"]["CODEX_HOME"].get<std::string>();
  EXPECT_EQ(home.parent_path(), fs::canonical(runtime().path()));
  EXPECT_TRUE(home.filename().string().starts_with(fmt::format("tallyvane-token-{}-", ::getpid())));
  EXPECT_EQ(start["cwd"], home.string());
  EXPECT_EQ(start["home_mode"], 0700);
  EXPECT_EQ(start["env"]["OPENAI_API_KEY"], nullptr);
  EXPECT_EQ(start["env"]["OPENAI_BASE_URL"], nullptr);
  EXPECT_EQ(start["env"]["CODEX_API_KEY"], nullptr);
  EXPECT_EQ(start["env"]["KEEP_ME"], "1");
  EXPECT_EQ(start["fds"], Json({0, 1, 2}));
  // The token travels only in the sign-in request.
  EXPECT_EQ(start.dump().find("at-123"), std::string::npos);
  EXPECT_FALSE(fs::exists(home));
}

TEST_F(CodexLookupTest, FailsBeforeStartingWhatCannotBeStarted) {
  TempDir empty;
  CodexLookupSettings settings;
  settings.environment = testing::fake_environment({{"PATH", empty.path().string()}});
  EXPECT_EQ(lookup_codex_cli_limits(profile().path(), settings).error().message, k_cli_missing_for_sign_in);
  EXPECT_EQ(lookup_codex_token_limits({"t", std::nullopt}, settings).error().message, k_cli_missing_for_token);

  // A native file that cannot run: the start fails, and the private home still goes.
  testing::write_native(empty / "codex");
  settings.environment =
      testing::fake_environment({{"PATH", empty.path().string()}, {"XDG_RUNTIME_DIR", runtime().path().string()}});
  EXPECT_EQ(lookup_codex_cli_limits(profile().path(), settings).error().message, k_app_server_not_started);
  EXPECT_EQ(lookup_codex_token_limits({"t", std::nullopt}, settings).error().message, k_app_server_not_started);

  // A private home that cannot be created.
  FakeAppServer server("happy");
  TempDir locked;
  fs::permissions(locked.path(), fs::perms::owner_read | fs::perms::owner_exec);
  settings.environment =
      testing::fake_environment({{"PATH", server.folder().string()}, {"XDG_RUNTIME_DIR", locked.path().string()}});
  if (::geteuid() != 0) {
    EXPECT_EQ(lookup_codex_token_limits({"t", std::nullopt}, settings).error().message, k_token_session_failed);
  }
}

TEST(CodexTokenHomes, StaleHomesOfEndedRunsAreRemovedAtStart) {
  TempDir runtime, temp;
  // A process that has ended: its id is free (until reused).
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  int status = 0;
  ::waitpid(ended, &status, 0);

  const auto now_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string ended_home = fmt::format("tallyvane-token-{}-{}-0", ended, now_ns);
  const std::string live_home = fmt::format("tallyvane-token-{}-{}-1", ::getpid(), now_ns);
  const std::string reused_id_home = fmt::format("tallyvane-token-{}-{}-2", ::getpid(), 1'000'000'000);
  const std::string not_ours = "tallyvane-token-notes";
  for (const auto& root : {runtime.path(), temp.path()}) {
    for (const auto& name : {ended_home, live_home, reused_id_home, not_ours}) {
      fs::create_directories(root / name);
      testing::write_file(root / name / "auth.json", "{\"tokens\":\"secret\"}");
    }
  }
  remove_stale_token_session_dirs(
      testing::fake_environment({{"XDG_RUNTIME_DIR", runtime.path().string()}, {"TMPDIR", temp.path().string()}}));
  for (const auto& root : {runtime.path(), temp.path()}) {
    SCOPED_TRACE(root.string());
    EXPECT_FALSE(fs::exists(root / ended_home));
    EXPECT_FALSE(fs::exists(root / reused_id_home)) << "made in 1970, before this process started";
    EXPECT_TRUE(fs::exists(root / live_home));
    EXPECT_TRUE(fs::exists(root / not_ours));
  }
}

// The pinned official tool: the handshake works offline, and without a sign-in the rate-limit
// read fails with the tool's own "authentication required" error.
TEST_F(CodexLookupTest, OfficialCliAnswersTheHandshakeAndAsksForASignIn) {
  const auto prefix = testing::official_codex_prefix();
  if (!prefix) GTEST_SKIP() << testing::k_official_codex_missing;
  TempDir home;  // an empty Codex home: no sign-in
  CodexLookupSettings settings;
  settings.environment = testing::fake_environment(
      {{"PATH", (*prefix / "node_modules/.bin").string()}, {"XDG_RUNTIME_DIR", runtime().path().string()}});
  // Anything the tool might try to reach goes to a closed local port.
  settings.child_environment = std::vector<std::string>{"PATH=/usr/bin:/bin",
                                                        "HOME=" + home.path().string(),
                                                        "HTTPS_PROXY=http://127.0.0.1:9",
                                                        "HTTP_PROXY=http://127.0.0.1:9",
                                                        "ALL_PROXY=http://127.0.0.1:9",
                                                        "NO_PROXY="};
  const auto outcome = lookup_codex_cli_limits(home.path(), settings);
  ASSERT_FALSE(outcome.has_value()) << outcome->dump();
  EXPECT_EQ(outcome.error().message, k_sign_in_cannot_read_limits);
  EXPECT_EQ(outcome.error().retry_delay_seconds, std::nullopt);
}

}  // namespace
}  // namespace tallyvane::providers
