// The core provider commands as the page calls them: through the real dispatcher and its task
// pool, with the program's own readers over real profile folders, the compiled fake app-server
// first on PATH for Codex, and a local HTTPS server standing in for Claude's and Cursor's APIs.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "app/dispatch.hpp"
#include "app/setup.hpp"
#include "core/providers_setup.hpp"
#include "credentials/saved_connections.hpp"
#include "credentials/store_fixture.hpp"
#include "providers/codex_fixtures.hpp"
#include "providers/codex_lookup_outcome.hpp"
#include "providers/fixtures.hpp"
#include "providers/usage_request.hpp"
#include "support/fake_environment.hpp"
#include "support/fake_shell.hpp"
#include "support/local_https_server.hpp"
#include "support/test_time.hpp"

namespace tallyvane::app {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// The page's end of its channels: each connection-change message is answered through
// finish_connection_change with `saved`, as the page does once its settings are stored.
class TestPage final : public platform::ChannelSink {
 public:
  std::function<void(Json message)> on_message;
  void deliver(const std::string&, std::uint64_t, std::optional<std::string> message_json) override {
    if (message_json && on_message) on_message(Json::parse(*message_json));
  }
};

class RefreshCommands : public ::testing::Test {
 protected:
  RefreshCommands() : m_server(m_ca.issue_server_identity()) {
    m_ca.write_certificate(m_home / "ca.pem");
    m_server.routes().Get(std::string(providers::k_claude_usage_path), [this](const httplib::Request&, httplib::Response& response) {
      ++claude_requests;
      response.set_content(R"({"five_hour":{"utilization":35},"seven_day":{"utilization":60}})", "application/json");
    });
    m_server.routes().Post(std::string(providers::k_cursor_usage_path),
                           [this](const httplib::Request&, httplib::Response& response) {
                             ++cursor_requests;
                             response.status = cursor_status.load();
                             if (response.status == 429) response.set_header("Retry-After", "600");
                             response.set_content(Json{{"billingCycleEnd", std::to_string(m_time.now() + 86'400'000)},
                                                       {"planUsage", {{"totalPercentUsed", 40}}}}
                                                      .dump(),
                                                  "application/json");
                           });
    m_server.start();

    states.credentials.local_data_folder = [this] { return std::optional<std::filesystem::path>(m_home / "data"); };
    states.credentials.protection = std::make_shared<credentials::testing::FakeProtection>();
    services.environment = m_environment;
    services.clock = m_time.clock();

    core::ProvidersSetup setup;
    setup.data_folder = m_home / "data" / "app.tallyvane.desktop";
    setup.client_settings.ca_bundle = m_home / "ca.pem";
    setup.clock = m_time.clock();
    const std::string host = "https://127.0.0.1:" + std::to_string(m_server.port());
    setup.hosts.set("claude", "api", host).set("cursor", "api", host);
    setup.hooks = machine_reader_hooks(states.credentials, m_environment);
    // The first Codex lookup waits until a second refresh of its folder queues behind it.
    setup.hooks.lookup_codex_cli_limits = [this, lookup = setup.hooks.lookup_codex_cli_limits](
                                              const std::filesystem::path& folder) {
      if (hold_first_lookup.exchange(false)) wait_for_a_waiter(folder);
      return lookup(folder);
    };
    states.providers = core::setup_providers_state(std::move(setup)).value();
    states.additional = additional::setup_additional_state({}).value();
    page->on_message = [this](Json message) {
      if (page_answer) call("finish_connection_change", {{"id", message["id"]}, {"saved", *page_answer}});
    };
  }

  void wait_for_a_waiter(const std::filesystem::path& folder) {
    const std::string key = core::make_directory_key(core::CoreProvider::codex, folder);
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
      const bool queued = states.providers->codex_slots.with([&](const core::LookupSlots& slots) {
        auto found = slots.find(key);
        return found != slots.end() && found->second->lock.waiting() > 0;
      });
      if (queued) return;
      std::this_thread::sleep_for(1ms);
    }
  }

  // The page's promise: {"ok":...} as the page receives it.
  std::future<std::string> call_async(std::string name, Json args, std::string window = "quick") {
    auto promise = std::make_shared<std::promise<std::string>>();
    auto future = promise->get_future();
    platform::Invocation invocation{std::move(name), std::move(args), std::move(window),
                                    platform::Reply([promise](platform::CommandResult result) {
                                      promise->set_value(platform::reply_envelope(result));
                                    }),
                                    page};
    EXPECT_TRUE(dispatch_command(context, invocation));
    return future;
  }
  Json call(std::string name, Json args) { return Json::parse(call_async(std::move(name), std::move(args)).get()); }

  // Codex app-server starts so far: each begins with the initialize request.
  int app_server_starts() const {
    int starts = 0;
    for (const auto& line : m_codex.received()) starts += line.find(R"("method":"initialize")") != std::string::npos;
    return starts;
  }

  std::optional<credentials::StoredToken> saved_cursor_token() {
    auto path = credentials::token_file_path(states.credentials, "cursor").value();
    auto plain = credentials::read_token_file(states.credentials, path, credentials::CredentialKind::account_token);
    if (!plain) return std::nullopt;
    return credentials::parse_stored_token(*plain).value();
  }

  testing::TempDir m_home;
  testing::FakeAppServer m_codex{"happy"};
  const platform::Environment m_environment = testing::fake_environment(
      {{"HOME", m_home.path().string()}, {"PATH", m_codex.folder().string()}, {"XDG_RUNTIME_DIR", m_home.path().string()}});
  testing::TestTime m_time;
  testing::TestCertificateAuthority m_ca;
  testing::LocalHttpsServer m_server;
  std::atomic<int> claude_requests{0};
  std::atomic<int> cursor_requests{0};
  std::atomic<int> cursor_status{200};
  std::atomic<bool> hold_first_lookup{false};
  std::optional<bool> page_answer = true;
  std::shared_ptr<TestPage> page = std::make_shared<TestPage>();

  testing::FakeShell shell;
  AppStates states;
  AppServices services;
  util::TaskPool pool;
  DispatchContext context{shell, states, services, pool};
};

TEST_F(RefreshCommands, TwoCodexRefreshesAtOnceStartTheAppServerOnceAndLaterOnesReuseIt) {
  const auto folder = m_home / "codex-work";
  testing::write_file(folder / "auth.json", R"({"tokens":{"account_id":"acc-1"}})");
  const Json args = {{"providerId", "codex"}, {"configDirectory", folder.string()}};

  hold_first_lookup = true;
  auto first = call_async("refresh_provider", args);
  auto second = call_async("refresh_provider", args);
  const std::string reading = first.get();
  EXPECT_EQ(second.get(), reading);
  EXPECT_EQ(app_server_starts(), 1);
  const Json value = Json::parse(reading);
  ASSERT_TRUE(value["ok"]) << reading;
  EXPECT_EQ(value["value"]["id"], "codex");
  EXPECT_EQ(value["value"]["metrics"][0]["usedPercent"], 25.0);

  m_time.advance(289s);
  EXPECT_EQ(call("refresh_provider", args).dump(), Json::parse(reading).dump());
  EXPECT_EQ(app_server_starts(), 1);

  Json forced = args;
  forced["forceRefresh"] = true;
  EXPECT_TRUE(call("refresh_provider", forced)["ok"]);
  EXPECT_EQ(app_server_starts(), 2);
}

TEST_F(RefreshCommands, ClaudeLiveAndCursorProfilesReadTheirAPIsAndHonourARateLimit) {
  const auto claude = m_home / "claude-work";
  std::filesystem::create_directories(claude / "projects");
  testing::write_file(claude / ".credentials.json", R"({"claudeAiOauth":{"accessToken":"sk-ant-oat01-test"}})");
  const auto cursor = m_home / "cursor-work";
  testing::make_cursor_database(cursor, std::string_view("cursor-session-token"));

  const Json claude_reading =
      call("refresh_provider", {{"providerId", "claude"}, {"configDirectory", claude.string()}, {"claudeLive", true}});
  ASSERT_TRUE(claude_reading["ok"]) << claude_reading.dump();
  EXPECT_EQ(claude_reading["value"]["id"], "claude");
  EXPECT_EQ(claude_reading["value"]["metrics"][0]["usedPercent"], 35.0);
  const Json not_live = call("refresh_provider", {{"providerId", "claude"}, {"configDirectory", claude.string()}});
  EXPECT_EQ(not_live["error"]["message"],
            "Enable live Claude usage in Connections to read live limits. Local history remains available.");
  EXPECT_EQ(claude_requests, 1);

  const Json cursor_args = {{"providerId", "cursor"}, {"configDirectory", cursor.string()}};
  const Json cursor_reading = call("refresh_provider", cursor_args);
  ASSERT_TRUE(cursor_reading["ok"]) << cursor_reading.dump();
  EXPECT_EQ(cursor_reading["value"]["id"], "cursor");

  m_time.advance(301s);
  cursor_status = 429;
  const Json limited = call("refresh_provider", cursor_args);
  EXPECT_EQ(limited["error"]["code"], "rate_limited");
  EXPECT_EQ(limited["error"]["retryAt"], m_time.now() + 600'000);
  EXPECT_EQ(limited["error"]["lastSnapshot"]["id"], "cursor");  // the reading of 301 s ago
  EXPECT_EQ(cursor_requests, 2);

  m_time.advance(120s);
  Json forced = cursor_args;
  forced["forceRefresh"] = true;
  const Json cooling = call("refresh_provider", forced);
  EXPECT_EQ(cooling["error"]["code"], "rate_limited");
  EXPECT_EQ(cooling["error"]["retryAt"], limited["error"]["retryAt"]);
  EXPECT_EQ(cursor_requests, 2);
}

TEST_F(RefreshCommands, ArgumentsOfAnotherKindAreRefusedBeforeAnyWork) {
  const auto folder = m_home / "codex-work";
  testing::write_file(folder / "auth.json", R"({"tokens":{"account_id":"acc-1"}})");
  for (const char* key : {"tokenMode", "claudeLive", "forceRefresh"}) {
    SCOPED_TRACE(key);
    const Json refused =
        call("refresh_provider", {{"providerId", "codex"}, {"configDirectory", folder.string()}, {key, "true"}});
    EXPECT_EQ(refused["error"], fmt::format("invalid args `{}` for command `refresh_provider`: invalid type: string "
                                            "\"true\", expected a boolean",
                                            key));
  }
  EXPECT_EQ(call("refresh_provider", {{"providerId", "codex"}, {"configDirectory", 5}})["error"],
            "invalid args `configDirectory` for command `refresh_provider`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(Json::parse(call_async("refresh_provider", {{"providerId", "codex"}}, "").get())["error"],
            "current webview is not a WebviewWindow");
  EXPECT_EQ(app_server_starts(), 0);
  // Null stands for false.
  EXPECT_TRUE(call("refresh_provider", {{"providerId", "codex"},
                                        {"configDirectory", folder.string()},
                                        {"tokenMode", nullptr},
                                        {"forceRefresh", nullptr}})["ok"]);
  EXPECT_EQ(call("unlock_saved_connection", {{"connectionId", "codex"}})["error"],
            "Keychain access is only available on macOS.");
}

TEST_F(RefreshCommands, AConnectSavesTheTokenOnlyWhenThePageConfirmsAndForgetRemovesIt) {
  const Json connect = {{"providerId", "cursor"},
                        {"token", "cursor-account-token"},
                        {"generation", "0123abcd-0123-abcd-0123-0123456789ab"},
                        {"ready", "change-1"}};
  page_answer = false;
  const Json declined = call("connect_account_token", connect);
  EXPECT_EQ(declined["error"]["message"], "connection_settings_unavailable");
  EXPECT_FALSE(saved_cursor_token());

  page_answer = true;
  const Json connected = call("connect_account_token", connect);
  ASSERT_TRUE(connected["ok"]) << connected.dump();
  auto saved = saved_cursor_token();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->credential.access_token, "cursor-account-token");
  EXPECT_EQ(saved->generation, "0123abcd-0123-abcd-0123-0123456789ab");
  const std::string file = testing::file_bytes(credentials::token_file_path(states.credentials, "cursor").value());
  EXPECT_EQ(file.find("cursor-account-token"), std::string::npos);  // sealed, never in the clear
  EXPECT_TRUE(call("saved_connection_matches",
                   {{"connectionId", "cursor"}, {"generation", "0123abcd-0123-abcd-0123-0123456789ab"}})["value"]);

  // A token refresh reads the saved token and answers from the connect's reading.
  const Json refreshed = call("refresh_provider", {{"providerId", "cursor"}, {"tokenMode", true}});
  EXPECT_EQ(refreshed["value"], connected["value"]);
  EXPECT_EQ(cursor_requests, 2);  // the declined connect's lookup and the confirmed one's

  EXPECT_EQ(call("forget_account_token", {{"providerId", "cursor"}, {"ready", "change-2"}})["value"], nullptr);
  EXPECT_FALSE(saved_cursor_token());
  const Json gone = call("refresh_provider", {{"providerId", "cursor"}, {"tokenMode", true}});
  EXPECT_EQ(gone["error"]["message"], "No saved account token. Add one in Connections.");
}

}  // namespace
}  // namespace tallyvane::app
