// Connecting and forgetting account tokens against a local HTTPS server standing in for Cursor's
// dashboard, with the real exchange, a short answer window, and the saved-token files in a
// temporary data folder sealed by a stand-in keyring.
#include "refresh/account_token_commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "additional/catalogue_finder.hpp"
#include "core/cooldown_store.hpp"
#include "core/credential.hpp"
#include "core/providers_setup.hpp"
#include "credentials/messages.hpp"
#include "credentials/saved_connections.hpp"
#include "credentials/store_fixture.hpp"
#include "providers/fixtures.hpp"
#include "providers/live_lookup.hpp"
#include "providers/usage_request.hpp"
#include "refresh/refresh_provider.hpp"
#include "support/fake_environment.hpp"
#include "support/local_https_server.hpp"
#include "support/test_time.hpp"

namespace tallyvane::refresh {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr std::string_view k_generation = "0123abcd-0123-abcd-0123-0123456789ab";

class AccountTokenCommands : public credentials::testing::StoreTest {
 protected:
  AccountTokenCommands() : m_server(m_ca.issue_server_identity()) {
    m_ca.write_certificate(dir / "ca.pem");
    m_server.routes().Post(std::string(providers::k_cursor_usage_path),
                           [this](const httplib::Request&, httplib::Response& response) {
                             ++requests;
                             response.status = status.load();
                             if (status == 429) response.set_header("Retry-After", "120");
                             response.set_content(Json{{"billingCycleEnd", std::to_string(m_time.now() + 86'400'000)},
                                                       {"planUsage", {{"totalPercentUsed", 40}}}}
                                                      .dump(),
                                                  "application/json");
                           });
    m_server.start();
    core::ProvidersSetup setup;
    setup.data_folder = dir / "data";
    setup.client_settings.ca_bundle = dir / "ca.pem";
    setup.clock = m_time.clock();
    setup.hosts.set("cursor", "api", "https://127.0.0.1:" + std::to_string(m_server.port()));
    setup.hooks.read_saved_account_token = [this](core::CoreProvider provider) {
      return credentials::read_saved_account_token(store, provider);
    };
    state = core::setup_providers_state(std::move(setup)).value();
  }

  // The page's side of the channel: records each message and, unless told to stay silent,
  // answers it with `saved` as the page does once its settings are stored.
  credentials::ChannelSender page() {
    return [this](std::string_view json_text) -> std::expected<void, std::string> {
      posted.emplace_back(json_text);
      const auto id = Json::parse(json_text).at("id").get<credentials::ChangeId>();
      if (answer) answers.push_back(changes.answer_pending_change(id, *answer).has_value());
      last_id = id;
      return {};
    };
  }

  platform::CommandResult connect(std::string_view token,
                                  std::optional<std::string> generation = std::string(k_generation)) {
    return connect_account_token(services(), core::CoreProvider::cursor, token, std::nullopt, generation, page());
  }
  AccountTokenServices services() { return {*state, store, changes}; }

  std::optional<credentials::StoredToken> saved_record() {
    auto path = credentials::token_file_path(store, "cursor").value();
    auto plain = credentials::read_token_file(store, path, credentials::CredentialKind::account_token);
    if (!plain) return std::nullopt;
    return credentials::parse_stored_token(*plain).value();
  }
  static Json error_of(const platform::CommandResult& result) { return Json::parse(result.error().value.text); }

  tallyvane::testing::TestTime m_time;
  tallyvane::testing::TestCertificateAuthority m_ca;
  tallyvane::testing::LocalHttpsServer m_server;
  std::atomic<int> requests{0};
  std::atomic<int> status{200};
  std::unique_ptr<core::ProvidersState> state;
  credentials::ConnectionChanges changes{300ms};
  std::optional<bool> answer = true;
  std::vector<std::string> posted;
  std::vector<bool> answers;
  credentials::ChangeId last_id = 0;
};

TEST_F(AccountTokenCommands, AConfirmedConnectSavesTheTokenProtectedWithItsFirstReading) {
  auto reading = connect("cursor-token-1");
  ASSERT_TRUE(reading) << reading.error().value.text;
  EXPECT_EQ(Json::parse(reading->text).at("id"), "cursor");
  EXPECT_EQ(posted, std::vector<std::string>{R"({"id":1,"snapshot":null})"});

  auto record = saved_record();
  ASSERT_TRUE(record);
  credentials::StoredToken expected;
  expected.provider = "cursor";
  expected.credential.access_token = "cursor-token-1";
  expected.generation = std::string(k_generation);
  EXPECT_EQ(*record, expected);
  const std::string file = tallyvane::testing::file_bytes(credentials::token_file_path(store, "cursor").value());
  EXPECT_TRUE(file.starts_with(credentials::k_blob_tag));
  EXPECT_EQ(file.find("cursor-token-1"), std::string::npos);

  // The reading is the connection's last good one and answers the next token refresh.
  state->snapshots.with([](const core::SnapshotStore& saved) { EXPECT_TRUE(saved.entries.contains("token:cursor")); });
  m_time.advance(200s);
  auto refreshed = refresh_core_provider(*state,
                                         {core::CoreProvider::cursor, std::nullopt, true, false, false},
                                         tallyvane::testing::fake_environment({}));
  ASSERT_TRUE(refreshed);
  EXPECT_EQ(requests, 1);
}

TEST_F(AccountTokenCommands, NothingIsSavedUnlessThePageConfirmsInTime) {
  ASSERT_TRUE(connect("cursor-token-1"));
  for (const bool late : {false, true}) {
    SCOPED_TRACE(late ? "late" : "saved false");
    if (late) {
      answer.reset();
    } else {
      answer = false;
    }
    auto refused = connect("cursor-token-2", "fedcba98-0123-abcd-0123-0123456789ab");
    ASSERT_FALSE(refused);
    EXPECT_EQ(error_of(refused)["message"], "connection_settings_unavailable");
    EXPECT_EQ(saved_record()->credential.access_token, "cursor-token-1");
    // The page's answer after the window finds nobody waiting.
    if (late) {
      EXPECT_FALSE(changes.answer_pending_change(last_id, true));
    }
  }
}

TEST_F(AccountTokenCommands, RefusedTokensAndRateLimitsNeverReachThePage) {
  // A generation of the wrong form fails before the token is looked at.
  for (const std::string& bad :
       {std::string(35, 'a'), std::string(37, 'a'), fmt::format("g{}", std::string(35, 'a'))}) {
    EXPECT_EQ(error_of(connect("cursor-token-1", bad))["message"], "connection_settings_unavailable");
  }
  EXPECT_TRUE(connect("cursor-token-1", std::string(36, '-')));
  ASSERT_EQ(saved_record()->generation, std::string(36, '-'));

  auto claude = connect_account_token(services(), core::CoreProvider::claude, "sk-ant-oat01-x", std::nullopt,
                                      std::nullopt, page());
  EXPECT_EQ(error_of(claude)["code"], "sign_in_required");
  EXPECT_EQ(error_of(claude)["message"],
            "Claude subscription tokens are not supported. Use its optional local history connection.");

  status = 429;
  auto limited = connect("cursor-token-2");
  EXPECT_EQ(error_of(limited)["code"], "rate_limited");
  EXPECT_EQ(error_of(limited)["retryAt"], m_time.now() + 120'000);
  auto cooling = connect("cursor-token-2");
  EXPECT_EQ(error_of(cooling)["message"], k_cooldown_active);
  EXPECT_EQ(requests, 2);  // the second connect asked nobody

  status = 401;
  auto expired = connect("cursor-token-3");
  EXPECT_EQ(error_of(expired)["message"], providers::k_account_token_cannot_read);
  EXPECT_EQ(posted.size(), 1u);  // only the one successful connect asked the page
  EXPECT_EQ(saved_record()->credential.access_token, "cursor-token-1");
}

// Without a keyring that can keep the token, the connect says so before the token is sent to
// the provider: no request, no question to the page, nothing saved.
TEST_F(AccountTokenCommands, WithoutAKeyringTheTokenNeverLeavesTheMachine) {
  for (const auto error : {platform::ProtectionError::unavailable, platform::ProtectionError::failed}) {
    SCOPED_TRACE(error == platform::ProtectionError::unavailable ? "no keyring" : "keyring failed");
    fake->failure = error;
    auto refused = connect("cursor-token-1");
    ASSERT_FALSE(refused);
    EXPECT_EQ(error_of(refused)["code"], "unavailable");
    EXPECT_EQ(error_of(refused)["message"], error == platform::ProtectionError::unavailable
                                                ? credentials::messages::k_no_keyring_for_tokens
                                                : credentials::messages::k_protection_failed);
  }
  EXPECT_EQ(requests, 0);
  EXPECT_TRUE(posted.empty());
  EXPECT_FALSE(saved_record());

  fake->failure.reset();
  EXPECT_TRUE(connect("cursor-token-1"));
  EXPECT_EQ(requests, 1);
}

TEST_F(AccountTokenCommands, ForgetRemovesTheTokenItsReadingCacheAndCooldownAfterThePageConfirms) {
  ASSERT_TRUE(connect("cursor-token-1"));
  state->cooldowns.with([](core::CooldownStore& cooldowns) {
    core::store_cooldown(cooldowns, "token:cursor", core::credential_fingerprint("cursor-token-1"), 100);
  });
  answer = false;
  EXPECT_EQ(forget_account_token(services(), core::CoreProvider::cursor, page()).error().value.text,
            R"("connection_settings_unavailable")");
  EXPECT_TRUE(saved_record());

  answer = true;
  EXPECT_EQ(forget_account_token(services(), core::CoreProvider::cursor, page())->text, "null");
  EXPECT_FALSE(saved_record());
  state->snapshots.with([](const core::SnapshotStore& saved) { EXPECT_TRUE(saved.entries.empty()); });
  state->token_results.with([](const core::ResultCache& cache) { EXPECT_TRUE(cache.empty()); });
  state->cooldowns.with([](const core::CooldownStore& cooldowns) { EXPECT_TRUE(cooldowns.entries.empty()); });
  // Forgetting again finds nothing to remove and succeeds; without a channel nobody is asked.
  EXPECT_TRUE(forget_account_token(services(), core::CoreProvider::cursor, std::nullopt));
  EXPECT_EQ(forget_account_token(services(), core::CoreProvider::claude, page()).error().value.text,
            R"("Claude subscription tokens are not supported. Its local history connection is optional.")");
}

TEST(UnlockSavedConnection, AlwaysRejectsHere) {
  const credentials::ProviderFinder finder = additional::catalogue_provider_finder();
  EXPECT_EQ(unlock_saved_connection(finder, "codex").error().value.text,
            R"("Keychain access is only available on macOS.")");
  EXPECT_EQ(unlock_saved_connection(finder, "nobody").error().value.text, R"("Unknown saved connection.")");
  EXPECT_EQ(unlock_saved_connection(finder, "external-nobody").error().value.text,
            R"("Unknown additional provider")");
}

}  // namespace
}  // namespace tallyvane::refresh
