// The live lookups against a local HTTPS server through the real client, with sign-in hooks the
// test controls, clocks it moves, and the cooldown and snapshot files in a real data folder.
#include "providers/live_lookup.hpp"

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/providers_setup.hpp"
#include "providers/claude_sign_in.hpp"
#include "providers/codex_lookup_outcome.hpp"
#include "providers/fingerprints.hpp"
#include "providers/live_usage.hpp"
#include "support/fingerprints.hpp"
#include "support/local_https_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_time.hpp"
#include "util/base64.hpp"

namespace tallyvane::providers {
namespace {

using namespace std::chrono_literals;
using core::CoreProvider;
using core::ErrorCode;
using Json = nlohmann::json;

constexpr std::int64_t k_now = 1'700'000'000'000;
constexpr std::int64_t k_day = 86'400'000;

// A Cursor access token: a JSON Web Token naming `subject`; `variant` makes another token of the
// same account.
std::string cursor_token(std::string_view subject, int variant = 0) {
  const std::string payload = Json{{"sub", subject}, {"n", variant}}.dump();
  return "eyJhbGciOiJIUzI1NiJ9." + util::base64_encode(payload, util::Base64Alphabet::url_unpadded) + ".sig";
}

using testing::TestTime;

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

class LiveLookup : public ::testing::Test {
 protected:
  LiveLookup() : m_server(m_ca.issue_server_identity()) {
    m_ca.write_certificate(m_dir / "ca.pem");
    std::filesystem::create_directories(m_folder);
    auto respond = [this](const httplib::Request& request, httplib::Response& response) {
      ++m_requests;
      Handler answer;
      {
        std::lock_guard guard(m_mutex);
        answer = m_answer;
      }
      answer(request, response);
    };
    m_server.routes().Get(std::string(k_claude_usage_path), respond);
    m_server.routes().Post(std::string(k_cursor_usage_path), respond);
    m_server.start();
    answer_json(cursor_answer(40));
    m_state = restart();
  }

  // A fresh state over the same data folder, as after a restart of the program.
  std::unique_ptr<core::ProvidersState> restart() {
    core::ProvidersSetup setup;
    setup.data_folder = m_dir / "data";
    setup.client_settings.ca_bundle = m_dir / "ca.pem";
    setup.clock = m_time.clock();
    setup.hosts.set("claude", "api", "https://127.0.0.1:" + std::to_string(m_server.port()))
        .set("cursor", "api", "https://127.0.0.1:" + std::to_string(m_server.port()));
    setup.hooks.read_cursor_sign_in = [this](const std::filesystem::path&) -> std::expected<std::string, std::string> {
      std::lock_guard guard(m_mutex);
      if (m_sign_in_failure) return std::unexpected(*m_sign_in_failure);
      return m_cursor_token;
    };
    setup.hooks.read_claude_credentials = [](const std::filesystem::path&) -> std::expected<ClaudeSignIn, std::string> {
      return ClaudeSignIn{"claude-token", "Max 5x"};
    };
    setup.hooks.read_claude_account = [](const std::filesystem::path&, bool) -> std::optional<std::string> {
      return "account-1";
    };
    setup.hooks.lookup_codex_token_limits = [this](const credentials::AccountToken& token) {
      return m_codex_hook(token);
    };
    return core::setup_providers_state(std::move(setup)).value();
  }

  std::string cursor_answer(double used) const {
    return Json{{"billingCycleEnd", std::to_string(m_time.unix_ms->load() + k_day)},
                {"planUsage", {{"totalPercentUsed", used}}}}
        .dump();
  }
  void answer_with(Handler answer) {
    std::lock_guard guard(m_mutex);
    m_answer = std::move(answer);
  }
  void answer_json(std::string body, int status = 200) {
    answer_with([body = std::move(body), status](const httplib::Request&, httplib::Response& response) {
      response.status = status;
      response.set_content(body, "application/json");
    });
  }
  void sign_in_as(std::string token) {
    std::lock_guard guard(m_mutex);
    m_cursor_token = std::move(token);
  }
  void fail_sign_in(std::optional<std::string> message) {
    std::lock_guard guard(m_mutex);
    m_sign_in_failure = std::move(message);
  }

  LiveUsageResult fetch(CoreProvider provider = CoreProvider::cursor, std::optional<util::SteadyTime> force = {}) {
    return fetch_live_usage(*m_state, provider, m_folder, false, force);
  }
  std::string key(CoreProvider provider = CoreProvider::cursor) const {
    return core::make_directory_key(provider, m_folder);
  }
  bool cached(CoreProvider provider = CoreProvider::cursor) {
    return m_state->live_results.with([&](const core::ResultCache& cache) { return cache.contains(key(provider)); });
  }
  std::optional<core::SavedSnapshot> saved(CoreProvider provider = CoreProvider::cursor) {
    return m_state->snapshots.with([&](const core::SnapshotStore& store) -> std::optional<core::SavedSnapshot> {
      auto found = store.entries.find(key(provider));
      if (found == store.entries.end()) return std::nullopt;
      return found->second;
    });
  }

  testing::TempDir m_dir;
  std::filesystem::path m_folder = m_dir / "profile";
  testing::TestCertificateAuthority m_ca;
  testing::LocalHttpsServer m_server;
  TestTime m_time;
  std::atomic<int> m_requests = 0;
  std::mutex m_mutex;
  Handler m_answer;
  std::string m_cursor_token = cursor_token("user-1");
  std::optional<std::string> m_sign_in_failure;
  std::function<CodexLookupOutcome(const credentials::AccountToken&)> m_codex_hook;
  std::unique_ptr<core::ProvidersState> m_state;
};

TEST_F(LiveLookup, ReusesACursorReadingForItsLifetimeWithTheSameToken) {
  auto first = fetch();
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->metrics.at(0).label, "Monthly");
  EXPECT_EQ(first->metrics.at(0).used_percent, 40);
  ASSERT_TRUE(saved());
  EXPECT_EQ(saved()->snapshot, *first);

  m_time.advance(299s);
  answer_json(cursor_answer(55));
  EXPECT_EQ(fetch()->metrics.at(0).used_percent, 40);
  EXPECT_EQ(m_requests, 1);

  m_time.advance(1s);
  EXPECT_EQ(fetch()->metrics.at(0).used_percent, 55) << "300 seconds on, the provider is asked again";
  EXPECT_EQ(m_requests, 2);

  sign_in_as(cursor_token("user-1", 1));
  answer_json(cursor_answer(60));
  EXPECT_EQ(fetch()->metrics.at(0).used_percent, 60)
      << "another token of the same account is not served the old result";
  EXPECT_EQ(m_requests, 3);
}

TEST_F(LiveLookup, TwoRefreshesOfOneFolderAskTheProviderOnce) {
  answer_with([this](const httplib::Request&, httplib::Response& response) {
    std::this_thread::sleep_for(100ms);
    response.set_content(cursor_answer(40), "application/json");
  });
  std::optional<LiveUsageResult> other;
  std::thread second([&] { other = fetch(); });
  auto first = fetch();
  second.join();
  ASSERT_TRUE(first);
  ASSERT_TRUE(other && *other);
  EXPECT_EQ(**other, *first);
  EXPECT_EQ(m_requests, 1) << "the second waited for the first and found its result";
}

TEST_F(LiveLookup, AForcedRefreshReusesOnlyAResultThatStartedAfterIt) {
  const util::SteadyTime before = m_time.steady();
  m_time.advance(1s);
  ASSERT_TRUE(fetch());
  EXPECT_TRUE(fetch(CoreProvider::cursor, before));
  EXPECT_EQ(m_requests, 1);

  m_time.advance(1s);
  EXPECT_TRUE(fetch(CoreProvider::cursor, m_time.steady()));
  EXPECT_EQ(m_requests, 2);
}

TEST_F(LiveLookup, DoesNotReuseAReadingOnceOneOfItsWindowsHasReset) {
  answer_json(Json{{"billingCycleEnd", std::to_string(k_now + 1000)}, {"planUsage", {{"totalPercentUsed", 1}}}}.dump());
  ASSERT_TRUE(fetch());
  m_time.advance(999ms);
  ASSERT_TRUE(fetch());
  EXPECT_EQ(m_requests, 1);
  m_time.advance(1ms);
  ASSERT_TRUE(fetch());
  EXPECT_EQ(m_requests, 2);
}

TEST_F(LiveLookup, ClaudeReadingsCarryTheSignInsPlan) {
  answer_with([](const httplib::Request& request, httplib::Response& response) {
    EXPECT_EQ(request.get_header_value("Authorization"), "Bearer claude-token");
    response.set_content(R"({"five_hour": {"utilization": 80}, "plan_type": "pro"})", "application/json");
  });
  auto reading = fetch(CoreProvider::claude);
  ASSERT_TRUE(reading) << reading.error().message;
  EXPECT_EQ(reading->plan, "Max 5x");
  EXPECT_EQ(saved(CoreProvider::claude)->snapshot.plan, "Max 5x");
  EXPECT_EQ(fetch(CoreProvider::claude)->plan, "Max 5x");
  EXPECT_EQ(m_requests, 1);
  m_time.advance(29s);
  ASSERT_TRUE(fetch(CoreProvider::claude));
  EXPECT_EQ(m_requests, 2) << "a Session window at 80 % is read again after 29 seconds";
}

TEST_F(LiveLookup, RefusesAReadingWhenTheSignInChangesDuringTheRequest) {
  auto first = fetch();
  ASSERT_TRUE(first);
  const core::SavedSnapshot kept = *saved();

  m_time.advance(10s);
  answer_with([this](const httplib::Request&, httplib::Response& response) {
    sign_in_as(cursor_token("user-2"));
    response.set_content(cursor_answer(90), "application/json");
  });
  auto changed = fetch(CoreProvider::cursor, m_time.steady());
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().message, k_sign_in_changed);
  EXPECT_EQ(changed.error().code, ErrorCode::sign_in_required);
  EXPECT_FALSE(changed.error().last_snapshot) << "the reply is for the new account, which has no saved reading";
  EXPECT_FALSE(cached()) << "the connection's cached result is gone";
  EXPECT_EQ(saved(), kept) << "nothing was saved";

  answer_json(cursor_answer(91));
  EXPECT_EQ(fetch()->metrics.at(0).used_percent, 91);
  EXPECT_EQ(m_requests, 3);
}

TEST_F(LiveLookup, SignInsThatCannotBeReadGiveABareError) {
  fail_sign_in("Sign in to Cursor first.");
  auto before = fetch();
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error(), core::make_provider_error("Sign in to Cursor first."));
  EXPECT_EQ(m_requests, 0);

  fail_sign_in(std::nullopt);
  ASSERT_TRUE(fetch());
  m_time.advance(301s);
  answer_with([this](const httplib::Request&, httplib::Response& response) {
    fail_sign_in("Sign in to Cursor first.");
    response.set_content(cursor_answer(10), "application/json");
  });
  auto after = fetch();
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), core::make_provider_error("Sign in to Cursor first.")) << "no last reading, no retry time";
}

TEST_F(LiveLookup, ARateLimitLeavesACooldownThatSurvivesARestart) {
  answer_with([](const httplib::Request&, httplib::Response& response) {
    response.status = 429;
    response.set_header("Retry-After", "3600");
  });
  auto limited = fetch();
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().message, rate_limited_message(3600));
  EXPECT_EQ(limited.error().code, ErrorCode::rate_limited);
  EXPECT_EQ(limited.error().retry_at, k_now + 3'600'000);

  m_state = restart();
  m_time.advance(1500ms);
  auto later = fetch();
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().message, rate_limited_message(3599)) << "the seconds left, rounded up";
  EXPECT_EQ(later.error().retry_at, k_now + 3'600'000);
  EXPECT_EQ(m_requests, 1);

  sign_in_as(cursor_token("user-2"));
  answer_json(cursor_answer(5));
  EXPECT_TRUE(fetch()) << "another account is not held back";
}

TEST_F(LiveLookup, RecordsTheCooldownEvenWhenTheSecondSignInReadFails) {
  answer_with([this](const httplib::Request&, httplib::Response& response) {
    fail_sign_in("Sign in to Cursor first.");
    response.status = 429;
  });
  ASSERT_FALSE(fetch());
  fail_sign_in(std::nullopt);
  auto held = fetch();
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().message, rate_limited_message(300));
  EXPECT_EQ(m_requests, 1);
}

TEST_F(LiveLookup, ReplaysACachedFailureWithTheLastGoodReading) {
  ASSERT_TRUE(fetch());
  m_time.advance(300s);
  answer_json("", 500);
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    auto failed = fetch();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "The provider returned HTTP 500. Please try again later.");
    ASSERT_TRUE(failed.error().last_snapshot);
    EXPECT_EQ(failed.error().last_snapshot->metrics.at(0).used_percent, 40);
    EXPECT_EQ(m_requests, 2);
  }
  m_time.advance(30s);
  ASSERT_FALSE(fetch());
  EXPECT_EQ(m_requests, 3) << "a failure is kept for its delay of 30 seconds";
}

TEST_F(LiveLookup, AnInsertIntoAFullCacheLeavesOnlyTheNewEntry) {
  m_state->live_results.with([&](core::ResultCache& cache) {
    for (int i = 0; i < 20; ++i)
      cache["cursor:" + std::to_string(i)] =
          core::CachedResult{std::string("kept"), m_time.steady(), m_time.steady() + 1h, testing::fingerprint_of(9)};
  });
  ASSERT_TRUE(fetch());
  EXPECT_EQ(m_state->live_results.with([](const core::ResultCache& cache) { return cache.size(); }), 1u);
  EXPECT_TRUE(cached());
}

TEST(LiveResultLifetime, FollowsTheProviderAndTheSessionShare) {
  auto reading = [](CoreProvider provider, std::string label, double used) {
    core::Snapshot snapshot;
    snapshot.id = provider;
    snapshot.metrics = {core::Metric{"Weekly", 99, std::nullopt, std::nullopt},
                        core::Metric{std::move(label), used, std::nullopt, std::nullopt}};
    return LookupOutcome{snapshot, 300};
  };
  struct Case {
    const char* what;
    LookupOutcome outcome;
    CoreProvider provider;
    std::chrono::seconds lifetime;
  };
  const Case cases[] = {
      {"Claude, Session at 75", reading(CoreProvider::claude, "Session", 75), CoreProvider::claude, 29s},
      {"Claude, Session at 99.9", reading(CoreProvider::claude, "Session", 99.9), CoreProvider::claude, 29s},
      {"Claude, Session at 74.9", reading(CoreProvider::claude, "Session", 74.9), CoreProvider::claude, 59s},
      {"Claude, Session at 100", reading(CoreProvider::claude, "Session", 100), CoreProvider::claude, 59s},
      {"Claude, Session not a number", reading(CoreProvider::claude, "Session", std::nan("")), CoreProvider::claude,
       59s},
      {"Claude, session in lower case", reading(CoreProvider::claude, "session", 80), CoreProvider::claude, 59s},
      {"Cursor reading", reading(CoreProvider::cursor, "Session", 80), CoreProvider::cursor, 300s},
      {"failure", LookupOutcome{std::unexpected(std::string("x")), 30}, CoreProvider::claude, 30s},
      {"rate limit of an hour", LookupOutcome{std::unexpected(rate_limited_message(3600)), 3600}, CoreProvider::cursor,
       300s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(live_result_lifetime(c.provider, c.outcome), c.lifetime);
  }
}

TEST_F(LiveLookup, SuppliedTokensAreReadAndTheirSignInFailuresReworded) {
  const credentials::AccountToken cursor{"supplied", std::nullopt};
  const auto claude = lookup_account_token_limits(*m_state, cursor, CoreProvider::claude);
  EXPECT_EQ(claude.result.error(), k_claude_tokens_not_supported);
  EXPECT_EQ(claude.delay_seconds, 30u);

  for (int status : {401, 403}) {
    SCOPED_TRACE(status);
    answer_json("", status);
    const auto refused = lookup_account_token_limits(*m_state, cursor, CoreProvider::cursor);
    EXPECT_EQ(refused.result.error(), k_account_token_cannot_read);
    EXPECT_EQ(refused.delay_seconds, 30u);
  }
  answer_json("", 429);
  EXPECT_EQ(lookup_account_token_limits(*m_state, cursor, CoreProvider::cursor).result.error(),
            rate_limited_message(300));

  answer_with([this](const httplib::Request& request, httplib::Response& response) {
    EXPECT_EQ(request.get_header_value("Authorization"), "Bearer supplied");
    response.set_content(cursor_answer(12), "application/json");
  });
  const auto read = lookup_account_token_limits(*m_state, cursor, CoreProvider::cursor);
  ASSERT_TRUE(read.result);
  EXPECT_EQ(read.delay_seconds, 300u);
  EXPECT_FALSE(saved()) << "callers decide what to keep";
}

TEST_F(LiveLookup, SuppliedCodexTokensGoThroughTheCodexHook) {
  const credentials::AccountToken token{"codex-access", "account-7"};
  struct Case {
    const char* what;
    std::function<CodexLookupOutcome(const credentials::AccountToken&)> hook;
    std::optional<std::string> message;
    std::uint64_t delay;
  };
  const Case cases[] = {
      {"a rate-limit answer",
       [&](const credentials::AccountToken& given) -> CodexLookupOutcome {
         EXPECT_EQ(given, token);
         return Json::parse(R"({"rateLimits": {"primary": {"usedPercent": 12, "windowDurationMins": 300}}})");
       },
       std::nullopt, 290},
      {"an answer without windows",
       [](const credentials::AccountToken&) -> CodexLookupOutcome { return Json::object(); },
       std::string(k_no_usage_limits), 30},
      {"a rate limit",
       [](const credentials::AccountToken&) -> CodexLookupOutcome {
         return std::unexpected(CodexLookupFailure{"The provider is limiting requests. Wait for the retry time.", 120});
       },
       "The provider is limiting requests. Wait for the retry time.", 120},
      {"another failure",
       [](const credentials::AccountToken&) -> CodexLookupOutcome {
         return std::unexpected(CodexLookupFailure{"The Codex quota lookup could not complete.", std::nullopt});
       },
       "The Codex quota lookup could not complete.", 30},
      {"a job that cannot complete",
       [](const credentials::AccountToken&) -> CodexLookupOutcome { throw std::runtime_error("gone"); },
       std::string(k_codex_token_lookup_incomplete), 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_codex_hook = c.hook;
    const auto outcome = lookup_account_token_limits(*m_state, token, CoreProvider::codex);
    EXPECT_EQ(outcome.delay_seconds, c.delay);
    if (c.message) {
      EXPECT_EQ(outcome.result.error(), *c.message);
    } else {
      ASSERT_TRUE(outcome.result) << outcome.result.error();
      EXPECT_EQ(outcome.result->metrics.at(0).label, "Session");
      EXPECT_EQ(outcome.result->fetched_at, k_now);
    }
  }
}

}  // namespace
}  // namespace tallyvane::providers
