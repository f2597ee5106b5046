// The additional-provider commands as the page calls them: through the real dispatcher and its
// task pool, the program's own usage mappers, a local HTTPS server standing in for the vendors,
// the page's channel answering the connection change, and the saved keys sealed on disk.
#include "additional/additional_commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>

#include "additional/engine_fixture.hpp"
#include "additional/local/local_dispatch.hpp"
#include "app/dispatch.hpp"
#include "core/providers_setup.hpp"
#include "credentials/messages.hpp"
#include "credentials/saved_connections.hpp"
#include "credentials/store_fixture.hpp"
#include "support/fake_shell.hpp"
#include "support/test_time.hpp"
#include "util/file_io.hpp"

namespace tallyvane::app {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Tests that do not care about the generation share this one. It has 36 characters, hex digits and
// hyphens, which is what RefusesBeforeAnyWork shows connect to accept.
constexpr const char* k_generation = "0123abcd-0123-abcd-0123-0123456789ab";
// The balance arrives as the string "12.50", while the tests expect the number 12.5 in the
// snapshot, so the usage mapper's conversion is covered as well.
constexpr const char* k_balance_answer =
    R"({"is_available":true,"balance_infos":[{"currency":"USD","total_balance":"12.50"}]})";

// The page's end of its channels: every connection-change message is kept and answered through
// finish_connection_change with `answer`, as the page does once its settings are stored.
class TestPage final : public platform::ChannelSink {
 public:
  // Runs on whichever thread delivers the message. The fixture sets it before any command is
  // dispatched, so it needs no lock of its own.
  std::function<void(const Json& message)> on_message;
  void deliver(const std::string&, std::uint64_t, std::optional<std::string> message_json) override {
    if (!message_json) return;
    const Json message = Json::parse(*message_json);
    {
      std::lock_guard guard(mutex);
      messages.push_back(message);
    }
    // Called after the lock is released, because the fixture's callback dispatches another command
    // and waits for it. By then the message is already recorded, so a test sees it even when the
    // answer ends the command at once.
    if (on_message) on_message(message);
  }
  // Hands out a copy made under the lock, so a test can index into it while another thread
  // delivers.
  std::vector<Json> received() {
    std::lock_guard guard(mutex);
    return messages;
  }

 private:
  std::mutex mutex;
  std::vector<Json> messages;
};

class AdditionalCommands : public ::testing::Test {
 protected:
  // m_ca signs the server's identity here, so it has to be declared before m_server. The
  // certificate written next is the one setup.client_settings.ca_bundle names further down, which
  // lets the client accept the local server.
  AdditionalCommands() : m_server(m_ca.issue_server_identity()) {
    m_ca.write_certificate(m_home / "ca.pem");
    m_server.routes().Get("/user/balance", [this](const httplib::Request& request, httplib::Response& response) {
      // Counted before during_request runs, so a request that is being held there already shows in
      // the count.
      ++requests;
      {
        std::lock_guard guard(m_mutex);
        authorizations.push_back(request.get_header_value("Authorization"));
      }
      // Runs while the client still waits for its answer and with m_mutex released, so a test can
      // change the saved key or block here in the middle of a refresh.
      if (during_request) during_request();
      response.set_content(k_balance_answer, "application/json");
    });
    m_server.start();

    states.credentials.local_data_folder = [this] { return std::optional<std::filesystem::path>(m_home / "data"); };
    states.credentials.protection = std::make_shared<credentials::testing::FakeProtection>();
    services.clock = m_time.clock();

    const std::string origin = "https://127.0.0.1:" + std::to_string(m_server.port());
    // Kimi Code has no address in this build, as in the built-in host settings.
    m_catalog = std::make_unique<additional::Catalog>(std::string(embedded::providers_json()),
                                                      testing::hosts_at(origin).set("kimi", "api", ""));
    additional::AdditionalSetup setup;
    setup.data_folder = m_home / "data" / "app.tallyvane.desktop";
    setup.client_settings.ca_bundle = m_home / "ca.pem";
    // The setup gets a plain pointer and the fixture keeps ownership. m_catalog is declared before
    // states, so it is destroyed after them.
    setup.catalog = m_catalog.get();
    setup.clock = m_time.clock();
    // Stands in for the readers of local providers. It only counts its calls and returns a fixed
    // amount stamped with the test clock, so local_reads tells whether a reading was made anew.
    setup.readers.read_local = [this](additional::AdditionalState&, const additional::ProviderSpec& spec) {
      ++local_reads;
      additional::AdditionalSnapshot reading = additional::new_additional_snapshot(spec, m_time.now());
      reading.amounts = {{"Today", 42, std::nullopt, "tokens"}};
      return std::expected<additional::AdditionalSnapshot, additional::ProviderError>(reading);
    };
    states.additional = additional::setup_additional_state(std::move(setup)).value();
    states.providers = core::setup_providers_state({}).value();  // saved_connection_matches takes both
    page->on_message = [this](const Json& message) {
      // True and false are sent on as the page's answer, while an empty page_answer would leave
      // the change unanswered. The call blocks the delivering thread until its own reply arrives,
      // so finish_connection_change must be able to run while the connect or forget is still
      // waiting.
      if (page_answer) call("finish_connection_change", {{"id", message["id"]}, {"saved", *page_answer}});
    };
  }

  std::future<std::string> call_async(std::string name, Json args) {
    // The reply may come from a pool thread after this function has returned, so the promise is
    // shared with the callback instead of living on the stack. It can be fulfilled once only; a
    // second reply would make set_value throw.
    auto promise = std::make_shared<std::promise<std::string>>();
    auto future = promise->get_future();
    platform::Invocation invocation{
        std::move(name), std::move(args), "quick",
        platform::Reply([promise](platform::CommandResult result) {
          // Keeps the serialized envelope rather than the result object, so the tests compare the
          // JSON text form of the reply.
          promise->set_value(platform::reply_envelope(result));
        }),
        page};
    EXPECT_TRUE(dispatch_command(context, invocation));
    return future;
  }
  // Waits without a time limit: a command that never replies hangs the test instead of failing it.
  Json call(std::string name, Json args) { return Json::parse(call_async(std::move(name), std::move(args)).get()); }

  Json connect(std::string_view id, std::string_view token, std::optional<std::string> generation = k_generation) {
    Json args = {{"providerId", id}, {"token", token}, {"ready", "change-1"}};
    // An empty generation leaves the argument out altogether; it is not sent as null.
    if (generation) args["generation"] = *generation;
    return call("connect_additional_provider", args);
  }
  Json refresh(std::string_view id, bool force = false) {
    return call("refresh_additional_provider", {{"providerId", id}, {"forceRefresh", force}});
  }
  Json forget(std::string_view id) {
    return call("forget_additional_provider", {{"providerId", id}, {"ready", "change-2"}});
  }

  // Saved keys go under the provider id with a prefix: "deepseek" becomes "external-deepseek", the
  // same id that saved_connection_matches is given as connectionId.
  std::filesystem::path key_file(std::string_view id) const {
    return credentials::token_file_path(states.credentials, "external-" + std::string(id)).value();
  }
  std::optional<credentials::StoredToken> saved_key(std::string_view id) const {
    auto plain = credentials::read_token_file(states.credentials, key_file(id), credentials::CredentialKind::provider_key);
    // Any failure to read or unseal the file counts as no saved key, not just a missing file. A
    // file that opens but does not parse throws from value() instead, so damage is not mistaken
    // for absence.
    if (!plain) return std::nullopt;
    return credentials::parse_stored_token(*plain).value();
  }
  // Puts a key on disk directly, without asking the vendor or the page. The ASSERT leaves only
  // this helper, so after a failure the calling test carries on.
  void save_key(std::string_view id, std::string_view key) const {
    ASSERT_TRUE(credentials::save_provider_credential_job(states.credentials, id, key, std::nullopt));
  }
  // Cooldowns are looked up by provider and by the key's fingerprint, so the result concerns this
  // key only and is empty when no cooldown is active for it.
  std::optional<std::int64_t> cooldown_until(std::string_view id, std::string_view key) const {
    return states.additional->cooldowns.with([&](const core::CooldownStore& store) {
      return core::active_cooldown(store, id, core::credential_fingerprint(key));
    });
  }

  testing::TempDir m_home;
  testing::TestTime m_time;
  testing::TestCertificateAuthority m_ca;
  testing::LocalHttpsServer m_server;
  std::unique_ptr<additional::Catalog> m_catalog;
  std::mutex m_mutex;
  std::vector<std::string> authorizations;
  std::function<void()> during_request;
  std::atomic<int> requests{0};
  std::atomic<int> local_reads{0};
  std::optional<bool> page_answer = true;
  std::shared_ptr<TestPage> page = std::make_shared<TestPage>();

  // The order of these members matters. The context is built from the four above it and must stay
  // last, and the pool comes after the states and services its tasks use, so it is destroyed
  // before them.
  testing::FakeShell shell;
  AppStates states;
  AppServices services;
  util::TaskPool pool;
  DispatchContext context{shell, states, services, pool};
};

TEST_F(AdditionalCommands, AConnectSavesTheKeyOnlyOnceThePageStoredItsSettings) {
  page_answer = false;
  // The spaces and the "Bearer " prefix are part of the test: " Bearer sk-abc " must be saved as
  // "sk-abc" and sent as "Bearer sk-abc", with the prefix not doubled.
  const Json declined = connect("deepseek", " Bearer sk-abc ");
  EXPECT_EQ(
      declined,
      Json::parse(
          R"({"ok":false,"error":{"code":"unavailable","message":"connection_settings_unavailable","retryAt":null,"lastSnapshot":null}})"));
  EXPECT_FALSE(saved_key("deepseek"));
  // The page gets the finished snapshot with its request to store the settings, so the vendor has
  // already been asked by the time the page declines.
  ASSERT_EQ(page->received().size(), 1u);
  EXPECT_EQ(page->received()[0]["snapshot"]["id"], "deepseek");
  EXPECT_EQ(page->received()[0]["snapshot"]["amounts"][0]["value"], 12.5);

  page_answer = true;
  const Json connected = connect("deepseek", " Bearer sk-abc ");
  ASSERT_TRUE(connected["ok"]) << connected.dump();
  EXPECT_EQ(connected["value"]["amounts"][0],
            Json::parse(R"({"label":"Balance","value":12.5,"currency":"USD","unit":""})"));
  EXPECT_EQ(authorizations.back(), "Bearer sk-abc");
  auto saved = saved_key("deepseek");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->provider, "external-deepseek");
  EXPECT_EQ(saved->credential.access_token, "sk-abc");
  EXPECT_EQ(saved->credential.account_id, std::nullopt);
  EXPECT_EQ(saved->generation, k_generation);
  // Reads the raw bytes, at most 65536 of them, without unsealing, unlike saved_key above.
  const std::string sealed = util::read_file_capped(key_file("deepseek"), 1 << 16).value();
  EXPECT_EQ(sealed.find("sk-abc"), std::string::npos);  // sealed, never in the clear
  const Json matches =
      call("saved_connection_matches", {{"connectionId", "external-deepseek"}, {"generation", k_generation}});
  EXPECT_EQ(matches, Json::parse(R"({"ok":true,"value":true})"));

  // The connect's reading is the one a refresh within 290 seconds hands out again.
  m_time.advance(289s);
  EXPECT_EQ(refresh("deepseek"), connected);
  // One request for the declined connect and one for the accepted one. The refresh at 289 seconds
  // adds none and returns the connect's envelope unchanged.
  EXPECT_EQ(requests, 2);
}

// Without a keyring to keep the key, the connect says so in the words of a key before anything
// goes out; the same key connects once the keyring is back.
TEST_F(AdditionalCommands, WithoutAKeyringTheKeyNeverLeavesTheMachine) {
  // The cast holds because the fixture's constructor put a FakeProtection there. Changing it
  // through the reference affects the very object the commands use.
  auto& keyring = static_cast<credentials::testing::FakeProtection&>(*states.credentials.protection);
  keyring.failure = platform::ProtectionError::unavailable;
  const Json refused = connect("deepseek", "sk-abc");
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["error"]["code"], "unavailable");
  EXPECT_EQ(refused["error"]["message"], credentials::messages::k_no_keyring_for_keys);
  // Zero requests show that the keyring is tried before the vendor is called; checking only at the
  // time of saving would have sent the key out first.
  EXPECT_EQ(requests, 0);
  EXPECT_TRUE(page->received().empty());
  EXPECT_FALSE(saved_key("deepseek"));

  keyring.failure.reset();
  EXPECT_TRUE(connect("deepseek", "sk-abc")["ok"]);
  EXPECT_EQ(requests, 1);
}

TEST_F(AdditionalCommands, AConnectWhosePageAnswerComesTooLateSavesNothing) {
  // Calls the connect function directly so that it can have its own ConnectionChanges with a 100
  // ms wait. The sender reports success but nobody answers, so the connect ends by running out of
  // time.
  credentials::ConnectionChanges quick_changes(100ms);
  additional::AdditionalCommandServices services{*states.additional, states.credentials, quick_changes};
  auto result = additional::connect_additional_provider(
      services, "deepseek", "sk-late",
      credentials::ChannelSender([](std::string_view) { return std::expected<void, std::string>{}; }), std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_EQ(Json::parse(result.error().value.text)["message"], "connection_settings_unavailable");
  // The vendor was asked before the wait began, so a good reading existed. It must still be
  // dropped along with the key, which the next two checks confirm.
  EXPECT_EQ(requests, 1);
  EXPECT_FALSE(saved_key("deepseek"));
  EXPECT_FALSE(states.additional->readings.find("deepseek"));
}

TEST_F(AdditionalCommands, ARefreshReusesTheCachedReadingOfTheSameKeyUntilForcedOrExpired) {
  save_key("deepseek", "sk-1");
  const Json first = refresh("deepseek");
  ASSERT_TRUE(first["ok"]) << first.dump();
  EXPECT_EQ(first["value"]["cached"], false);
  m_time.advance(1s);
  // The whole envelope is equal: a reused reading keeps its first fetchedAt though a second has
  // passed, and its "cached" field stays false.
  EXPECT_EQ(refresh("deepseek"), first);
  EXPECT_EQ(requests, 1);

  const Json forced = refresh("deepseek", true);
  EXPECT_EQ(requests, 2);
  EXPECT_EQ(forced["value"]["fetchedAt"], m_time.now());

  // A key changed by one character is another credential.
  save_key("deepseek", "sk-2");
  EXPECT_TRUE(refresh("deepseek")["ok"]);
  EXPECT_EQ(requests, 3);
  EXPECT_EQ(authorizations.back(), "Bearer sk-2");

  // Exactly 290 seconds is already too old, while the first test reuses a reading at 289. A
  // reading is therefore reused only while its age is below 290 seconds.
  m_time.advance(290s);
  EXPECT_TRUE(refresh("deepseek")["ok"]);
  EXPECT_EQ(requests, 4);
}

TEST_F(AdditionalCommands, AReadingMadeWithAKeyReplacedMeanwhileIsNeitherShownNorCached) {
  save_key("deepseek", "sk-1");
  // The server saves the new key after the request went out with "sk-1" and before it answers. The
  // refresh must notice this after the answer, and report an error although the vendor's reply was
  // good.
  during_request = [this] { save_key("deepseek", "sk-replaced"); };
  EXPECT_EQ(refresh("deepseek")["error"]["message"], "The provider credential changed during refresh. Try again.");
  EXPECT_FALSE(states.additional->readings.find("deepseek"));

  // This refresh starts with "sk-replaced", left by the previous step. A key that disappears
  // during the request counts as changed, whereas one missing from the start gets the "No saved
  // account token" message below.
  during_request = [this] { std::filesystem::remove(key_file("deepseek")); };
  EXPECT_EQ(refresh("deepseek")["error"]["message"], "The provider credential changed during refresh. Try again.");
  during_request = nullptr;
  EXPECT_EQ(
      refresh("deepseek")["error"],
      Json::parse(
          R"({"code":"unavailable","message":"No saved account token. Add one in Connections.","retryAt":null,"lastSnapshot":null})"));
}

TEST_F(AdditionalCommands, AForcedRefreshTakesTheReadingOfARefreshWhoseRequestBeganNoEarlier) {
  save_key("deepseek", "sk-1");
  for (bool later : {false, true}) {
    SCOPED_TRACE(later ? "forced after the running request began" : "forced at the same instant");
    // Without this the second pass would find the first pass's reading, only a millisecond old,
    // and its unforced refresh would never reach the server.
    states.additional->readings.remove("deepseek");
    std::mutex mutex;
    std::condition_variable changed;
    bool arrived = false;
    bool released = false;
    during_request = [&] {
      std::unique_lock lock(mutex);
      if (arrived) return;  // only the first request waits
      arrived = true;
      changed.notify_all();
      // The limit of 10 seconds turns a missed signal into a failed check instead of a hang. The
      // same holds for the wait below.
      changed.wait_for(lock, 10s, [&] { return released; });
    };
    const int before = requests;
    auto running = call_async("refresh_additional_provider", {{"providerId", "deepseek"}, {"forceRefresh", false}});
    {
      // Once the request has reached the server, the running refresh has begun at the current test
      // time. Moving the clock before that could give both refreshes the same start.
      std::unique_lock lock(mutex);
      changed.wait_for(lock, 10s, [&] { return arrived; });
    }
    if (later) m_time.advance(1ms);
    auto forced = call_async("refresh_additional_provider", {{"providerId", "deepseek"}, {"forceRefresh", true}});
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    changed.notify_all();
    const Json first = Json::parse(running.get());
    const Json second = Json::parse(forced.get());
    ASSERT_TRUE(first["ok"] && second["ok"]) << first.dump() << second.dump();
    // At the same instant the forced refresh accepts the running one's result, making 1 request.
    // When it is forced 1 ms later that result is too old for it, so it makes its own, 2 in all.
    EXPECT_EQ(requests - before, later ? 2 : 1);
  }
  // The callback refers to variables local to the loop body, which are gone by now.
  during_request = nullptr;
}

TEST_F(AdditionalCommands, AForgetRemovesTheKeyTheCachedReadingAndTheCooldownOnlyOnceThePageAgreed) {
  save_key("deepseek", "sk-1");
  ASSERT_TRUE(refresh("deepseek")["ok"]);
  // Puts a cooldown in place directly, under the fingerprint of the saved key, so that the forget
  // has all three things to remove.
  states.additional->cooldowns.with([](core::CooldownStore& store) {
    core::store_cooldown(store, "deepseek", core::credential_fingerprint("sk-1"), 600);
  });

  page_answer = false;
  EXPECT_EQ(forget("deepseek"), Json::parse(R"({"ok":false,"error":"connection_settings_unavailable"})"));
  EXPECT_TRUE(saved_key("deepseek"));
  EXPECT_TRUE(states.additional->readings.find("deepseek"));
  EXPECT_TRUE(cooldown_until("deepseek", "sk-1"));

  page_answer = true;
  EXPECT_EQ(forget("deepseek"), Json::parse(R"({"ok":true,"value":null})"));
  EXPECT_FALSE(std::filesystem::exists(key_file("deepseek")));
  EXPECT_FALSE(states.additional->readings.find("deepseek"));
  EXPECT_FALSE(cooldown_until("deepseek", "sk-1"));
  // The cooldown must leave the file on disk as well as memory, or it could return when the file
  // is next loaded. The value() call also requires that the file exists.
  const std::string cooldown_file =
      util::read_file_capped(m_home / "data" / "app.tallyvane.desktop" / "additional-cooldowns-v1.json", 1 << 16)
          .value();
  EXPECT_EQ(cooldown_file.find("deepseek"), std::string::npos);

  // Forgetting works for a provider whose refresh is refused as under review. Ids are
  // case-sensitive, so "DeepSeek" is unknown, and forget reports errors as a plain string, not as
  // the object that connect and refresh use.
  EXPECT_EQ(forget("microsoft-copilot"), Json::parse(R"({"ok":true,"value":null})"));
  EXPECT_EQ(forget("DeepSeek"), Json::parse(R"({"ok":false,"error":"Unknown additional provider"})"));
}

TEST_F(AdditionalCommands, LocalProvidersAreReadEachTimeAndNeverTouchSavedKeys) {
  const Json connected = connect("kiro", "ignored", std::nullopt);
  ASSERT_TRUE(connected["ok"]) << connected.dump();
  ASSERT_EQ(page->received().size(), 1u);
  EXPECT_EQ(page->received()[0]["snapshot"]["id"], "kiro");
  EXPECT_FALSE(std::filesystem::exists(key_file("kiro")));

  EXPECT_TRUE(refresh("kiro")["ok"]);
  EXPECT_TRUE(refresh("kiro")["ok"]);
  // One read for the connect and one for each refresh: with no reading kept, the second refresh
  // cannot reuse the first one's.
  EXPECT_EQ(local_reads, 3);
  EXPECT_FALSE(states.additional->readings.find("kiro"));

  page_answer = false;
  // A local provider has no key to save, yet its connect still depends on the page's agreement.
  EXPECT_EQ(connect("kiro", "ignored", std::nullopt)["error"]["message"], "connection_settings_unavailable");
  page_answer = true;
  EXPECT_EQ(forget("kiro"), Json::parse(R"({"ok":true,"value":null})"));
  EXPECT_EQ(requests, 0);
}

TEST_F(AdditionalCommands, RefusesBeforeAnyWork) {
  auto unavailable = [](std::string message) {
    return Json{
        {"ok", false},
        {"error",
         {{"code", "unavailable"}, {"message", std::move(message)}, {"retryAt", nullptr}, {"lastSnapshot", nullptr}}}};
  };
  const std::string under_review = "This provider's read-only integration is still under review.";
  EXPECT_EQ(refresh("microsoft-copilot"), unavailable(under_review));
  EXPECT_EQ(connect("duckai", "k"), unavailable(under_review));
  EXPECT_EQ(refresh("nobody"), unavailable("Unknown additional provider"));
  // Said before the key is checked or the saved one read, and the page is never asked to commit.
  const std::string no_address = "Tallyvane has no address for this provider in this build.";
  // "a key" contains a space and would be refused for that too, as the deepseek case below shows.
  // Getting the address message instead proves which check comes first.
  EXPECT_EQ(connect("kimi", "a key"), unavailable(no_address));
  EXPECT_EQ(refresh("kimi"), unavailable(no_address));
  EXPECT_TRUE(page->received().empty());
  EXPECT_EQ(connect("deepseek", "a key"),
            unavailable("Enter a valid provider API key or access token without whitespace."));
  // The generation is checked before the catalogue is asked.
  for (std::string generation : {std::string(35, 'a'), std::string(37, 'a'), std::string(35, 'a') + "g"}) {
    SCOPED_TRACE(generation);
    EXPECT_EQ(connect("nobody", "k", generation), unavailable("connection_settings_unavailable"));
  }
  // Thirty-six hyphens pass: the length and the allowed characters are checked, but not where the
  // hyphens stand.
  EXPECT_TRUE(connect("deepseek", "sk-1", std::string(36, '-'))["ok"]);

  // Arguments that cannot be bound are answered with a plain string as the error, without the
  // code, retryAt and lastSnapshot fields of a provider error.
  const std::pair<const char*, Json> malformed[] = {
      {"invalid args `providerId` for command `refresh_additional_provider`: command refresh_additional_provider "
       "missing required key providerId",
       {{"forceRefresh", true}}},
      {"invalid args `forceRefresh` for command `refresh_additional_provider`: invalid type: string \"yes\", "
       "expected a boolean",
       {{"providerId", "deepseek"}, {"forceRefresh", "yes"}}},
  };
  for (const auto& [message, args] : malformed) {
    SCOPED_TRACE(message);
    EXPECT_EQ(call("refresh_additional_provider", args), (Json{{"ok", false}, {"error", message}}));
  }
  // Bound in their order: the channel before the missing token.
  const Json bad_channel = call("connect_additional_provider", {{"providerId", "deepseek"}, {"ready", 5}});
  EXPECT_TRUE(bad_channel["error"].get<std::string>().starts_with("invalid args `ready`")) << bad_channel.dump();
  // The single request belongs to the connect with 36 hyphens; none of the refused calls reached
  // the server.
  EXPECT_EQ(requests, 1);
}

TEST(LocalReaderPermits, AtMostTwoLocalReadersRunAtOnce) {
  testing::TempDir dir;
  additional::AdditionalSetup setup;
  setup.data_folder = dir.path();
  auto state = additional::setup_additional_state(std::move(setup)).value();

  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  int most = 0;
  bool released = false;
  local::LocalReaders readers;
  // Occupies its permit until the test releases it. Waiting on the condition gives up the mutex,
  // so another reader can enter and be counted, and `most` keeps the highest number that were
  // inside together.
  readers.cli.byteplus = [&]() -> std::expected<nlohmann::json, std::string> {
    std::unique_lock lock(mutex);
    most = std::max(most, ++running);
    changed.notify_all();
    changed.wait_for(lock, 10s, [&] { return released; });
    --running;
    return std::unexpected(std::string("done"));
  };
  readers.cli.map_usage = [](std::string_view,
                             const local::UsageResponses&) -> std::expected<additional::MappedUsage, std::string> {
    return std::unexpected(std::string("not mapped"));
  };
  const additional::ProviderSpec& byteplus = state->catalog.find("byteplus").value();
  std::vector<std::thread> threads;
  // Three readers, one more than the limit, so one has to wait for a permit. Their results are
  // always errors and are ignored; only the counts matter.
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&] { (void)local::read_local_provider(state->local_reader_permits, byteplus, readers); });
  }
  {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 10s, [&] { return running == 2; });
  }
  std::this_thread::sleep_for(100ms);  // room for a third reader, were it let through
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(running, 2);
    released = true;
  }
  changed.notify_all();
  for (std::thread& thread : threads) thread.join();
  // Read without the lock because all threads have been joined. It also covers the time after the
  // release, when the waiting reader gets its turn, which the check of `running` above cannot see.
  EXPECT_EQ(most, 2);
}

}  // namespace
}  // namespace tallyvane::app
