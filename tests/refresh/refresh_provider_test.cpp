// The core refresh with reader hooks the test scripts, clocks it moves, real profile folders and
// the cooldown and snapshot files in a real data folder.
#include "refresh/refresh_provider.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "core/providers_setup.hpp"
#include "credentials/stored_token.hpp"
#include "providers/codex_lookup_outcome.hpp"
#include "providers/fixtures.hpp"
#include "support/fake_environment.hpp"
#include "support/temp_dir.hpp"
#include "support/test_time.hpp"

namespace tallyvane::refresh {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using providers::CodexLookupFailure;
using providers::CodexLookupOutcome;

constexpr std::string_view k_limited = "The provider is limiting requests. Tallyvane will retry after 120 seconds.";

// The app-server's rate-limit answer: a session window at `used` percent that resets at
// `reset_s` (Unix seconds), and a weekly one.
Json codex_answer(double used, std::int64_t reset_s = 1'767'000'000) {
  return Json{{"rateLimits",
               {{"planType", "plus"},
                {"primary", {{"usedPercent", used}, {"windowDurationMins", 300}, {"resetsAt", reset_s}}},
                {"secondary", {{"usedPercent", 40}, {"windowDurationMins", 10080}, {"resetsAt", 1'767'500'000}}}}}};
}

class CoreRefresh : public ::testing::Test {
 protected:
  CoreRefresh() {
    setup_state();
    sign_in(m_codex, "account-1");
  }

  void setup_state() {
    core::ProvidersSetup setup;
    setup.data_folder = m_home / "data";
    setup.clock = m_time.clock();
    setup.hooks.read_saved_account_token =
        [this](core::CoreProvider) -> std::expected<credentials::AccountToken, std::string> {
      std::lock_guard guard(m_mutex);
      if (!m_saved) return std::unexpected(std::string("No saved account token. Add one in Connections."));
      return *m_saved;
    };
    setup.hooks.lookup_codex_token_limits = [this](const credentials::AccountToken&) {
      ++m_token_lookups;
      return m_token_answer();
    };
    setup.hooks.lookup_codex_cli_limits = [this](const std::filesystem::path& folder) {
      ++m_cli_lookups;
      return m_cli_answer(folder);
    };
    m_state = core::setup_providers_state(std::move(setup)).value();
  }

  // A Codex profile folder under the home whose auth.json names `account` (none: no sign-in,
  // only a sessions folder).
  std::filesystem::path sign_in(const std::filesystem::path& folder, std::optional<std::string> account) {
    std::filesystem::create_directories(folder / "sessions");
    if (account) {
      testing::write_file(folder / "auth.json", Json{{"tokens", {{"account_id", *account}}}}.dump());
    } else {
      std::filesystem::remove(folder / "auth.json");
    }
    return folder;
  }
  void save_token(std::optional<credentials::AccountToken> token) {
    std::lock_guard guard(m_mutex);
    m_saved = std::move(token);
  }

  std::expected<core::Snapshot, core::ProviderError> refresh(RefreshRequest request) {
    return refresh_core_provider(*m_state, request, m_environment);
  }
  std::expected<core::Snapshot, core::ProviderError> refresh_codex(bool force = false,
                                                                   const std::filesystem::path* folder = nullptr) {
    return refresh({core::CoreProvider::codex, (folder ? *folder : m_codex).string(), false, false, force});
  }
  std::expected<core::Snapshot, core::ProviderError> refresh_token(bool force = false) {
    return refresh({core::CoreProvider::codex, std::nullopt, true, false, force});
  }

  testing::TempDir m_home;
  const std::filesystem::path m_codex = m_home / "codex-work";
  const platform::Environment m_environment = testing::fake_environment({{"HOME", m_home.path().string()}});
  testing::TestTime m_time;
  std::mutex m_mutex;
  std::optional<credentials::AccountToken> m_saved = credentials::AccountToken{"token-a", "acc-1"};
  int m_token_lookups = 0;
  int m_cli_lookups = 0;
  std::function<CodexLookupOutcome()> m_token_answer = [] { return CodexLookupOutcome(codex_answer(25)); };
  std::function<CodexLookupOutcome(const std::filesystem::path&)> m_cli_answer = [](const std::filesystem::path&) {
    return CodexLookupOutcome(codex_answer(25));
  };
  std::unique_ptr<core::ProvidersState> m_state;
};

TEST_F(CoreRefresh, ClaudeFailsBeforeAnyLockOrFolder) {
  auto token = refresh({core::CoreProvider::claude, std::nullopt, true, true, false});
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().code, core::ErrorCode::sign_in_required);
  EXPECT_EQ(token.error().message, "Claude subscription tokens are not supported. Its local history connection is optional.");

  auto not_live = refresh({core::CoreProvider::claude, "/no/such/folder", false, false, false});
  ASSERT_FALSE(not_live);
  EXPECT_EQ(not_live.error().code, core::ErrorCode::unavailable);
  EXPECT_EQ(not_live.error().message, k_claude_live_disabled);
  EXPECT_EQ(m_state->connection_locks.size(), 0u);
  EXPECT_EQ(m_token_lookups + m_cli_lookups, 0);
}

TEST_F(CoreRefresh, TokenReadingsAreReusedUntilTheLookupsDelayAndSavedForTheFallback) {
  auto first = refresh_token();
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->metrics.at(0).label, "Session");
  EXPECT_EQ(m_token_lookups, 1);
  m_state->snapshots.with(
      [&](const core::SnapshotStore& store) { EXPECT_TRUE(store.entries.contains("token:codex")); });

  m_time.advance(200s);
  EXPECT_EQ(refresh_token(), first);
  EXPECT_EQ(m_token_lookups, 1);
  EXPECT_TRUE(refresh_token(true));  // forced: the cached reading began before the request
  EXPECT_EQ(m_token_lookups, 2);

  m_time.advance(291s);
  EXPECT_TRUE(refresh_token());
  EXPECT_EQ(m_token_lookups, 3);

  // A reading whose session has reset since is not reused, even well within the delay.
  m_token_answer = [this] { return CodexLookupOutcome(codex_answer(25, (m_time.now() + 100'000) / 1000)); };
  m_time.advance(300s);
  EXPECT_TRUE(refresh_token());
  m_time.advance(150s);
  EXPECT_TRUE(refresh_token());
  EXPECT_EQ(m_token_lookups, 5);
}

TEST_F(CoreRefresh, AFailedTokenLookupIsRepliedAgainUntilItsDelayUnlessForcedLater) {
  m_token_answer = [] { return CodexLookupOutcome(std::unexpected(CodexLookupFailure{"Codex answered nonsense.", {}})); };
  auto failed = refresh_token();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Codex answered nonsense.");
  EXPECT_EQ(failed.error().retry_at, std::nullopt);

  m_time.advance(10s);
  EXPECT_EQ(refresh_token().error().message, "Codex answered nonsense.");
  EXPECT_EQ(m_token_lookups, 1);
  EXPECT_FALSE(refresh_token(true));  // asked for after that lookup began
  EXPECT_EQ(m_token_lookups, 2);
  m_time.advance(31s);
  EXPECT_FALSE(refresh_token());
  EXPECT_EQ(m_token_lookups, 3);
}

TEST_F(CoreRefresh, ATokenRateLimitCoolsTheTokenDownButNotItsReplacement) {
  ASSERT_TRUE(refresh_token());
  m_time.advance(300s);
  const std::int64_t limited_at = m_time.now();
  m_token_answer = [] { return CodexLookupOutcome(std::unexpected(CodexLookupFailure{std::string(k_limited), 120})); };

  auto limited = refresh_token();
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().code, core::ErrorCode::rate_limited);
  EXPECT_EQ(limited.error().retry_at, limited_at + 120'000);
  ASSERT_TRUE(limited.error().last_snapshot);  // the reading saved 300 s earlier

  m_time.advance(60s);
  auto cooling = refresh_token(true);
  ASSERT_FALSE(cooling);
  EXPECT_EQ(cooling.error().message, k_cooldown_active);
  EXPECT_EQ(cooling.error().retry_at, limited_at + 120'000);
  EXPECT_EQ(m_token_lookups, 2);

  // The same token with another account id is another credential.
  save_token(credentials::AccountToken{"token-a", "acc-2"});
  m_token_answer = [] { return CodexLookupOutcome(codex_answer(30)); };
  EXPECT_TRUE(refresh_token());
  EXPECT_EQ(m_token_lookups, 3);
}

TEST_F(CoreRefresh, ATokenReplacedDuringTheLookupDiscardsItsAnswer) {
  for (const bool rate_limited : {false, true}) {
    SCOPED_TRACE(rate_limited ? "rate limited" : "reading");
    save_token(credentials::AccountToken{"token-a", "acc-1"});
    m_time.advance(1h);
    m_token_answer = [&] {
      save_token(credentials::AccountToken{"token-b", "acc-1"});  // connected anew meanwhile
      if (rate_limited) return CodexLookupOutcome(std::unexpected(CodexLookupFailure{std::string(k_limited), 120}));
      return CodexLookupOutcome(codex_answer(25));
    };
    auto changed = refresh_token();
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().message, k_saved_token_changed);
    EXPECT_EQ(changed.error().retry_at, std::nullopt);
    EXPECT_EQ(changed.error().last_snapshot, std::nullopt);
    m_state->token_results.with([](const core::ResultCache& cache) { EXPECT_FALSE(cache.contains("token:codex")); });
    m_state->snapshots.with(
        [](const core::SnapshotStore& store) { EXPECT_FALSE(store.entries.contains("token:codex")); });
    // The rate limit was recorded for the token that met it, before the second read.
    m_state->cooldowns.with(
        [&](const core::CooldownStore& store) { EXPECT_EQ(store.entries.contains("token:codex"), rate_limited); });
  }
}

TEST_F(CoreRefresh, ACodexFolderIsLookedUpAboutOnceIn290SecondsPerSignIn) {
  auto first = refresh_codex();
  ASSERT_TRUE(first) << first.error().message;
  m_time.advance(200s);
  EXPECT_EQ(refresh_codex(), first);
  m_time.advance(89s);
  EXPECT_EQ(refresh_codex(), first);  // 289 whole seconds
  EXPECT_EQ(m_cli_lookups, 1);
  m_time.advance(1s);
  EXPECT_TRUE(refresh_codex());
  EXPECT_EQ(m_cli_lookups, 2);
  m_time.advance(1ms);
  EXPECT_TRUE(refresh_codex(true));
  EXPECT_EQ(m_cli_lookups, 3);
  // The Codex path never persists its readings.
  m_state->snapshots.with([](const core::SnapshotStore& store) { EXPECT_TRUE(store.entries.empty()); });

  // Without a readable sign-in nothing tells the account apart: every refresh looks up.
  sign_in(m_codex, std::nullopt);
  EXPECT_TRUE(refresh_codex());
  m_time.advance(1s);
  EXPECT_TRUE(refresh_codex());
  EXPECT_EQ(m_cli_lookups, 5);
}

TEST_F(CoreRefresh, ACodexRateLimitHoldsEveryRefreshUntilItsRetryTime) {
  for (const bool signed_in : {true, false}) {
    SCOPED_TRACE(signed_in ? "signed in" : "no sign-in");
    const auto folder = sign_in(m_home / (signed_in ? "limited-a" : "limited-b"),
                                signed_in ? std::optional<std::string>("account-1") : std::nullopt);
    m_cli_answer = [](const std::filesystem::path&) {
      return CodexLookupOutcome(std::unexpected(CodexLookupFailure{std::string(k_limited), 120}));
    };
    const int before = m_cli_lookups;
    const std::int64_t limited_at = m_time.now();
    auto limited = refresh_codex(false, &folder);
    ASSERT_FALSE(limited);
    EXPECT_EQ(limited.error().code, core::ErrorCode::rate_limited);
    EXPECT_EQ(limited.error().retry_at, limited_at + 120'000);
    EXPECT_EQ(limited.error().last_snapshot, std::nullopt);

    m_time.advance(100s);
    auto held = refresh_codex(true, &folder);
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error().retry_at, limited_at + 120'000);
    EXPECT_EQ(m_cli_lookups, before + 1);
    m_state->cooldowns.with([&](const core::CooldownStore& store) {
      EXPECT_EQ(store.entries.contains(core::make_directory_key(core::CoreProvider::codex, folder)), signed_in);
    });

    m_cli_answer = [](const std::filesystem::path&) { return CodexLookupOutcome(codex_answer(25)); };
    m_time.advance(21s);
    EXPECT_TRUE(refresh_codex(false, &folder));
    EXPECT_EQ(m_cli_lookups, before + 2);
  }
}

TEST_F(CoreRefresh, ACodexSignInChangedDuringTheLookupIsNotShown) {
  m_cli_answer = [this](const std::filesystem::path& folder) {
    sign_in(folder, "account-2");
    return CodexLookupOutcome(codex_answer(25));
  };
  auto changed = refresh_codex();
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().message, k_codex_sign_in_changed);
  EXPECT_EQ(changed.error().code, core::ErrorCode::sign_in_required);

  // The slot keeps the old account's outcome, so the new account's first refresh looks up.
  m_cli_answer = [](const std::filesystem::path&) { return CodexLookupOutcome(codex_answer(25)); };
  EXPECT_TRUE(refresh_codex());
  EXPECT_EQ(m_cli_lookups, 2);

  m_cli_answer = [](const std::filesystem::path&) -> CodexLookupOutcome { throw std::runtime_error("lost"); };
  m_time.advance(1h);
  auto incomplete = refresh_codex();
  ASSERT_FALSE(incomplete);
  EXPECT_EQ(incomplete.error().message, k_codex_lookup_incomplete);
}

TEST_F(CoreRefresh, IdleCodexSlotsGoWhenASeventeenthFolderComes) {
  std::vector<std::filesystem::path> folders;
  for (int i = 0; i < 16; ++i) {
    folders.push_back(sign_in(m_home / ("profile-" + std::to_string(i)), "account-1"));
    ASSERT_TRUE(refresh_codex(false, &folders.back()));
  }
  const auto slots = [this] {
    return m_state->codex_slots.with([](const core::LookupSlots& all) { return all.size(); });
  };
  EXPECT_EQ(slots(), 16u);
  ASSERT_TRUE(refresh_codex(false, &folders[3]));  // a stored folder keeps them all
  EXPECT_EQ(slots(), 16u);
  const auto another = sign_in(m_home / "profile-16", "account-1");
  ASSERT_TRUE(refresh_codex(false, &another));
  EXPECT_EQ(slots(), 1u);
}

}  // namespace
}  // namespace tallyvane::refresh
