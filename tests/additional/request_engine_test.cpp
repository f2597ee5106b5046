// The request engine against a local HTTPS server with a test CA: what goes out for each kind of
// catalogue request, how each answer is classified, cooldowns, partial readings and permits.
#include "additional/request_engine.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "additional/engine_fixture.hpp"
#include "core/network_error.hpp"
#include "support/raw_https_capture.hpp"

namespace tallyvane::additional {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// The two replies cover both halves of a reading: 1 used of 4 becomes a window at 25 percent, and
// the balance becomes an amount.
constexpr const char* k_window = R"({"used": 1, "limit": 4})";
constexpr const char* k_balance = R"({"balance": 5})";

// Puts a recording handler behind every GET and POST path of the fixture's server. A test chooses
// answers by path, calls read() and then looks at the result and at what the server saw.
class RequestEngine : public testing::EngineFixture {
 protected:
  using Answer = std::function<void(const httplib::Request&, httplib::Response&)>;
  // Copies of the request's parts, because the request object is gone once the handler returns.
  // The target is the raw path with its query, while params holds the decoded pairs.
  struct Seen {
    std::string method;
    std::string target;
    std::string body;
    httplib::Headers headers;
    httplib::Params params;
  };

  RequestEngine() {
    auto handle = [this](const httplib::Request& request, httplib::Response& response) {
      Answer answer;
      {
        // The lock covers only the log and the lookup, and the answer is copied out and run after
        // it. An answer may block, as in the test of four reads at once. If it ran under the lock,
        // a second request could not even reach its answer.
        std::lock_guard guard(m_mutex);
        m_seen.push_back({request.method, request.target, request.body, request.headers, request.params});
        // The lookup uses the path without the query, so an answer set for a path serves every
        // query on it.
        auto found = m_answers.find(request.path);
        answer = found != m_answers.end() ? found->second : m_default;
      }
      answer(request, response);
    };
    server.routes().Get(".*", handle);
    server.routes().Post(".*", handle);
  }

  static Answer json(std::string body) {
    return [body = std::move(body)](const httplib::Request&, httplib::Response& response) {
      response.set_content(body, "application/json");
    };
  }
  // Sends no body. Without a retry_after the header is left out, which is a different case from an
  // unreadable value.
  static Answer status(int code, std::optional<std::string> retry_after = std::nullopt) {
    return [code, retry_after](const httplib::Request&, httplib::Response& response) {
      response.status = code;
      if (retry_after) response.set_header("Retry-After", *retry_after);
    };
  }
  void answer(const std::string& path, Answer with) {
    std::lock_guard guard(m_mutex);
    m_answers[path] = std::move(with);
  }
  // Also forgets the answers set by path, which would otherwise still win over the new default. A
  // test that wants both must therefore call answer_all() first and answer() after it.
  void answer_all(Answer with) {
    std::lock_guard guard(m_mutex);
    m_answers.clear();
    m_default = std::move(with);
  }
  // Returns a copy, so a test can go through it while server threads still add to the log.
  std::vector<Seen> seen() {
    std::lock_guard guard(m_mutex);
    return m_seen;
  }
  void forget_seen() {
    std::lock_guard guard(m_mutex);
    m_seen.clear();
  }

  std::expected<AdditionalSnapshot, ProviderError> read(std::string_view id, std::string_view credential = "key-1") {
    return read_additional_provider(*state, spec(id), credential);
  }
  // Takes an entry the test has changed, where the overload above looks up the catalogue's own by
  // id.
  std::expected<AdditionalSnapshot, ProviderError> read(const ProviderSpec& entry,
                                                        std::string_view credential = "key-1") {
    return read_additional_provider(*state, entry, credential);
  }
  // Cooldowns are kept per provider and credential, so the key is turned into its fingerprint as
  // the engine does. Empty means that no cooldown is active.
  std::optional<std::int64_t> cooldown_until(std::string_view id, std::string_view credential = "key-1") {
    return state->cooldowns.with([&](const core::CooldownStore& store) {
      return core::active_cooldown(store, id, core::credential_fingerprint(credential));
    });
  }

 private:
  // Guards the three members below, which the test's thread and the server's threads both use.
  std::mutex m_mutex;
  std::vector<Seen> m_seen;
  std::map<std::string, Answer> m_answers;
  Answer m_default = json(k_window);
};

// The first value of a header (names compare without case), or "(none)".
std::string header_of(const httplib::Headers& headers, const std::string& name) {
  auto found = headers.find(name);
  return found == headers.end() ? "(none)" : found->second;
}

// The retry time is always compared, so a call that leaves out retry_at asserts that the error has
// none. The ASSERT ends only this helper, and the calling test goes on.
void expect_error(const std::expected<AdditionalSnapshot, ProviderError>& outcome, ErrorCode code,
                  std::string_view message, std::optional<std::int64_t> retry_at = std::nullopt) {
  ASSERT_FALSE(outcome) << "a reading where an error was expected";
  EXPECT_EQ(error_code_text(outcome.error().code), error_code_text(code));
  EXPECT_EQ(outcome.error().message, message);
  EXPECT_EQ(outcome.error().retry_at, retry_at);
}

TEST_F(RequestEngine, SendsEachKindOfCatalogueRequest) {
  start();
  struct Case {
    const char* id;
    std::string credential;
    std::string method;
    std::string target;
    std::string body;
    std::map<std::string, std::string> headers;
    std::vector<std::string> absent;
  };
  // In headers are those that must arrive with this value, in absent those that must not arrive at
  // all. Windsurf's key travels in the body at metadata.apiKey, so it sends no Authorization. The
  // Fireworks address spans 30 days between two UTC midnights, 16 October to 15 November, with the
  // colons written as %3A.
  const Case cases[] = {
      {"deepseek",
       "sk-1",
       "GET",
       "/user/balance",
       "",
       {{"Accept", "application/json"}, {"Authorization", "Bearer sk-1"}},
       {"Content-Type"}},
      {"copilot",
       "gho_1",
       "GET",
       "/copilot_internal/user",
       "",
       {{"Authorization", "token gho_1"}, {"X-Github-Api-Version", "2025-04-01"}},
       {}},
      {"elevenlabs", "xi-1", "GET", "/v1/user/subscription", "", {{"xi-api-key", "xi-1"}}, {"Authorization"}},
      {"zed", R"({"accessToken":"zt","userId":"42"})", "GET", "/client/users/me", "", {{"Authorization", "42 zt"}}, {}},
      {"grok", "gk", "GET", "/v1/billing?format=credits", "", {{"X-XAI-Token-Auth", "xai-grok-cli"}}, {}},
      {"fireworks",
       R"({"accessToken":"fw","accountId":"acc_1"})",
       "GET",
       "/v1/accounts/acc_1/billing/summary?startTime=2023-10-16T00%3A00%3A00Z&endTime=2023-11-15T00%3A00%3A00Z",
       "",
       {{"Authorization", "Bearer fw"}},
       {}},
      {"windsurf",
       "wk",
       "POST",
       "/exa.seat_management_pb.SeatManagementService/GetUserStatus",
       R"({"metadata":{"apiKey":"wk","extensionName":"tallyvane","extensionVersion":"0.1.2","ideName":"tallyvane","ideVersion":"0.1.2","locale":"en"}})",
       {{"Content-Type", "application/json"}, {"Connect-Protocol-Version", "1"}},
       {"Authorization"}},
      {"gemini",
       R"({"accessToken":"ga","projectId":"proj-1"})",
       "POST",
       "/v1internal:retrieveUserQuota",
       R"({"project":"proj-1"})",
       {{"Authorization", "Bearer ga"}, {"Content-Type", "application/json"}},
       {}},
      {"amp",
       "ak",
       "POST",
       "/api/internal",
       R"({"id":1,"jsonrpc":"2.0","method":"userDisplayBalanceInfo","params":{}})",
       {{"Authorization", "Bearer ak"}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    forget_seen();
    auto reading = read(c.id, c.credential);
    ASSERT_TRUE(reading) << reading.error().message;
    auto requests = seen();
    // An entry may list several requests. All of them must go out, but only the first is compared
    // with the case.
    ASSERT_EQ(requests.size(), spec(c.id).requests.size());
    const Seen& first = requests.front();
    EXPECT_EQ(first.method, c.method);
    EXPECT_EQ(first.target, c.target);
    EXPECT_EQ(first.body, c.body);
    for (const auto& [name, value] : c.headers) {
      EXPECT_EQ(header_of(first.headers, name), value) << name;
    }
    for (const std::string& name : c.absent) EXPECT_EQ(first.headers.count(name), 0u) << name;
    EXPECT_EQ(header_of(first.headers, "User-Agent"), "Tallyvane/0.1.5");
  }
}

TEST_F(RequestEngine, SendsAFormBodyThatAFormReaderDecodes) {
  start();
  ASSERT_TRUE(read("alibaba", "console-token"));
  const Seen request = seen().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(header_of(request.headers, "Content-Type"), "application/x-www-form-urlencoded");
  // The params member is itself JSON text, so its braces, quotes and colons arrive
  // percent-encoded. The lines below read it back through the server's form parser, which shows
  // that one round of decoding restores it.
  EXPECT_TRUE(request.body.starts_with("params=%7B%22Api%22%3A%22zeldaEasy.broadscope-bailian")) << request.body;
  EXPECT_TRUE(request.body.ends_with("&region=ap-southeast-1")) << request.body;
  EXPECT_EQ(request.params.find("region")->second, "ap-southeast-1");
  // The form's members are sorted and the body begins with params, so action comes from the query
  // of the address. The server puts both sources into one map.
  EXPECT_EQ(request.params.find("action")->second, "IntlBroadScopeAspnGateway");
  const Json params = Json::parse(request.params.find("params")->second);
  EXPECT_EQ(params.at("Data").at("cornerstoneParam").at("switchUserType"), 3);
}

TEST_F(RequestEngine, WritesHeadersInTheirOrderWithoutMergingThem) {
  start();
  tallyvane::testing::TestCertificateAuthority capture_ca;
  capture_ca.write_certificate(dir / "capture-ca.pem");
  // The HTTP server library hands headers over as a map, which hides how they were laid out on the
  // wire, so this capture keeps the raw bytes. It has a certificate authority of its own, hence
  // the separate state with its own bundle.
  tallyvane::testing::RawHttpsCapture capture(capture_ca.issue_server_identity(), k_window);
  Catalog capture_catalog(std::string(embedded::providers_json()), testing::hosts_at(capture.origin()));
  AdditionalSetup setup;
  setup.client_settings.ca_bundle = dir / "capture-ca.pem";
  // The setup takes the catalogue by address. It is declared before the state, so it is destroyed
  // after it.
  setup.catalog = &capture_catalog;
  setup.readers.map_usage = mapper.mapper();
  auto capture_state = setup_additional_state(std::move(setup)).value();

  ProviderSpec copilot = capture_catalog.find("copilot").value();
  // Given as X-B before X-A but expected the other way round: Accept comes first, then the
  // credential, then the entry's own headers by name.
  copilot.headers = {{"X-B", "2"}, {"X-A", "1"}};
  ASSERT_TRUE(read_additional_provider(*capture_state, copilot, "gho_1"));
  const std::string head = capture.requests().at(0);
  const auto at = [&](std::string_view line) { return head.find(line); };
  EXPECT_NE(at("\r\nAccept: application/json\r\n"), std::string::npos) << head;
  EXPECT_LT(at("\r\nAccept: application/json\r\n"), at("\r\nAuthorization: token gho_1\r\n"));
  EXPECT_LT(at("\r\nAuthorization: token gho_1\r\n"), at("\r\nX-A: 1\r\n"));
  EXPECT_LT(at("\r\nX-A: 1\r\n"), at("\r\nX-B: 2\r\n"));
  // The HTTP client would add this line itself if the request brought no Accept of its own.
  EXPECT_EQ(head.find("Accept: */*"), std::string::npos);
}

TEST_F(RequestEngine, ClassifiesEveryAnswerWithItsOwnSentence) {
  start();
  const std::string sign_in = std::string(k_credential_refused_message);
  // Pads the reply to an exact size with spaces after the opening brace. JSON ignores them there,
  // so only the size limit can refuse the text.
  auto sized = [](std::size_t size) {
    std::string text = k_window;
    text.insert(1, size - text.size(), ' ');
    return text;
  };
  // Declares `length` bytes, sends one and closes the connection.
  auto declared = [](std::size_t length) -> Answer {
    return [length](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(length, "application/json", [](std::size_t, std::size_t, httplib::DataSink& sink) {
        sink.write("{", 1);
        return false;
      });
    };
  };
  struct Case {
    const char* what;
    Answer answer;
    std::optional<ErrorCode> code;  // none: a reading
    std::string message;
  };
  // The limit of 1,048,576 bytes is inclusive. The declared length of one byte more must be
  // refused from the header alone: only one byte of that body ever arrives, and waiting for the
  // rest would end in the "unreadable" message that the 100-byte case gets.
  const Case cases[] = {
      {"401", status(401), ErrorCode::sign_in_required, sign_in},
      {"403", status(403), ErrorCode::sign_in_required, sign_in},
      {"500", status(500), ErrorCode::unavailable, "The provider usage request failed (HTTP 500)."},
      {"302, not followed",
       [](const httplib::Request&, httplib::Response& response) {
         response.status = 302;
         response.set_header("Location", "/user/balance");
       },
       ErrorCode::unavailable, "The provider usage request failed (HTTP 302)."},
      {"an empty 200", status(200), ErrorCode::unavailable, std::string(k_response_unsupported)},
      {"not JSON", json("<html>"), ErrorCode::unavailable, std::string(k_response_unsupported)},
      {"text after the JSON", json(std::string(k_window) + " x"), ErrorCode::unavailable,
       std::string(k_response_unsupported)},
      {"exactly 1 MiB", json(sized(1'048'576)), std::nullopt, ""},
      {"1 MiB and a byte", json(sized(1'048'577)), ErrorCode::unavailable, std::string(k_response_too_large)},
      {"a declared length over 1 MiB", declared(1'048'577), ErrorCode::unavailable, std::string(k_response_too_large)},
      {"a body that breaks off", declared(100), ErrorCode::unavailable, std::string(k_response_unreadable)},
      {"JSON the mapper cannot use", json(R"({"notice": "Nothing for this key."})"), ErrorCode::unavailable,
       "Nothing for this key."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    answer_all(c.answer);
    // All cases use the same provider and key, so none may leave a cooldown behind: the next read
    // would then be refused before it reached the server. That is why 429 has its own test.
    auto outcome = read("deepseek");
    if (!c.code) {
      EXPECT_TRUE(outcome) << outcome.error().message;
      continue;
    }
    expect_error(outcome, *c.code, c.message);
  }
  // The mapper gets the parsed replies under the key of their request, here "balance". The last
  // case is valid JSON, so its call is the last one recorded.
  EXPECT_EQ(mapper.calls().back().responses.at("balance"), Json::parse(R"({"notice": "Nothing for this key."})"));
}

TEST_F(RequestEngine, TellsTransportFailuresApart) {
  start();
  ProviderSpec closed = spec("deepseek");
  // Nothing is expected to listen on port 1, so the connection is refused, which is told apart
  // from an address that cannot be used.
  closed.requests[0].url = "https://127.0.0.1:1/user/balance";
  expect_error(read(closed), ErrorCode::unavailable, core::k_network_connect_message);

  ProviderSpec unparsable = spec("deepseek");
  unparsable.requests[0].url = "not an address";
  expect_error(read(unparsable), ErrorCode::unavailable, core::k_network_other_message);

  ProviderSpec control = spec("deepseek");
  // A control character is not allowed in a header value, so the request fails with the general
  // network message and not as a connection problem.
  control.headers = {{"X-A", "a\x01"}};
  expect_error(read(control), ErrorCode::unavailable, core::k_network_other_message);

  AdditionalSetup untrusting;  // the system's trust store: the test CA is unknown to it
  untrusting.catalog = catalog.get();
  untrusting.readers.map_usage = mapper.mapper();
  auto other = setup_additional_state(std::move(untrusting)).value();
  // Catalogue, address and key are the same as in the other tests, so the missing trust in the
  // test CA is the only thing that can fail.
  auto outcome = read_additional_provider(*other, spec("deepseek"), "key-1");
  expect_error(outcome, ErrorCode::unavailable, core::k_network_tls_message);
}

TEST_F(RequestEngine, SaysItHasNoAddressForAProviderWithoutOne) {
  start();
  ProviderSpec unaddressed = spec("openrouter");
  for (Endpoint& endpoint : unaddressed.requests) endpoint.url.clear();
  EXPECT_FALSE(has_request_addresses(unaddressed));
  EXPECT_TRUE(has_request_addresses(spec("openrouter")));
  // Not the network's fault: the read says so, whatever the credential, and sends nothing.
  for (std::string_view credential : {"key-1", "not a key"}) {
    SCOPED_TRACE(credential);
    expect_error(read(unaddressed, credential), ErrorCode::unavailable, k_no_address_message);
  }
  EXPECT_TRUE(seen().empty());
}

TEST_F(RequestEngine, StopsAtARateLimitAndRecordsItsCooldown) {
  start();
  struct Case {
    std::optional<std::string> retry_after;
    std::int64_t seconds;
  };
  // A number of seconds is kept within 30 and 21,600: 120 stays, 5 is raised to 30 and 99999 is
  // cut to six hours. A missing header and one that is not a number both give 300.
  const Case cases[] = {{"120", 120}, {"5", 30}, {std::nullopt, 300}, {"soon", 300}, {"99999", 21'600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.retry_after.value_or("(none)"));
    // The cooldown of the case before would stop this read before it sent anything.
    state->cooldowns.with([](core::CooldownStore& store) { core::remove_cooldown(store, "openrouter"); });
    answer_all(json(k_balance));
    answer("/api/v1/key", status(429, c.retry_after));
    forget_seen();
    const std::int64_t until = testing::k_now + c.seconds * 1000;
    expect_error(read("openrouter"), ErrorCode::rate_limited, k_rate_limited_message, until);
    EXPECT_EQ(seen().size(), 1u);  // the credits request is not sent
    EXPECT_EQ(cooldown_until("openrouter"), until);
  }

  // During the cooldown the same credential sends nothing; another one goes ahead.
  forget_seen();
  const std::int64_t until = *cooldown_until("openrouter");
  expect_error(read("openrouter"), ErrorCode::rate_limited, k_cooldown_active_message, until);
  EXPECT_TRUE(seen().empty());
  answer_all(json(k_balance));
  // The cooldown belongs to the fingerprint of key-1. With key-2 both requests go out, the key's
  // and the credits'.
  EXPECT_TRUE(read("openrouter", "key-2"));
  EXPECT_EQ(seen().size(), 2u);
}

TEST_F(RequestEngine, SaysARateLimitWithoutRetryTimeWhenTheCooldownStoreIsFull) {
  start();
  // Fills the store with 64 cooldowns that are still running, so there is no room for another. The
  // read must still report the rate limit, but it may not promise a retry time that was never
  // stored.
  state->cooldowns.with([](core::CooldownStore& store) {
    for (int i = 0; i < 64; ++i) {
      core::store_cooldown(store, "other-" + std::to_string(i), core::credential_fingerprint("k"), 600);
    }
  });
  answer_all(status(429, "120"));
  expect_error(read("deepseek"), ErrorCode::rate_limited, k_rate_limited_message, std::nullopt);
  EXPECT_FALSE(cooldown_until("deepseek"));
}

// A 500 does not stop the remaining requests, so the second one still goes out and meets the rate
// limit. The message stays that of the first failure, and the retry time comes from the 60 s
// cooldown just stored.
TEST_F(RequestEngine, ReportsTheFirstFailureWithTheCooldownALaterRateLimitStored) {
  start();
  answer("/api/v1/key", status(500));
  answer("/api/v1/credits", status(429, "60"));
  expect_error(read("openrouter"), ErrorCode::unavailable, "The provider usage request failed (HTTP 500).",
               testing::k_now + 60'000);
}

TEST_F(RequestEngine, ShowsWhatArrivedWhenSomeRequestsFailed) {
  start();
  answer("/api/v1/key", status(500));
  answer("/api/v1/credits", json(k_balance));
  auto partial = read("openrouter");
  ASSERT_TRUE(partial) << partial.error().message;
  EXPECT_TRUE(partial->warning);
  EXPECT_EQ(partial->notice, std::string(k_partial_reading_notice));
  EXPECT_EQ(partial->amounts, (std::vector<Amount>{{"credits", 5, "USD", ""}}));
  // The mapper sees only the reply that arrived; the failed request has no entry, not an empty
  // one.
  EXPECT_EQ(mapper.calls().back().responses.size(), 1u);
  EXPECT_EQ(partial->fetched_at, testing::k_now);
  EXPECT_FALSE(partial->cached);

  answer("/api/v1/credits", json(R"({"balance": 5, "notice": "Credits only."})"));
  // A notice from the mapper replaces the general one about a partial reading. Once both requests
  // succeed the warning goes away, but the mapper's notice stays.
  EXPECT_EQ(read("openrouter")->notice, "Credits only.");

  answer("/api/v1/key", json(k_window));
  auto complete = read("openrouter");
  EXPECT_FALSE(complete->warning);
  EXPECT_EQ(complete->notice, "Credits only.");
}

TEST_F(RequestEngine, KeepsTheLaterAnswerOfARepeatedKeyAndAsksNothingWithoutRequests) {
  start();
  answer("/one", json(R"({"used": 1, "limit": 4})"));
  answer("/two", json(R"({"used": 3, "limit": 4})"));
  ProviderSpec twice = spec("deepseek");
  // Both copies keep the same response key, so the second reply replaces the first: 3 of 4 gives
  // 75 percent, where the first would have given 25.
  twice.requests = {twice.requests[0], twice.requests[0]};
  twice.requests[0].url = origin + "/one";
  twice.requests[1].url = origin + "/two";
  EXPECT_EQ(read(twice)->metrics.at(0).used_percent, 75.0);

  forget_seen();
  ProviderSpec none = spec("deepseek");
  // An empty request list is not the same as requests without addresses: it ends in the message
  // about missing data and not in k_no_address_message.
  none.requests.clear();
  expect_error(read(none), ErrorCode::unavailable,
               "The provider returned no supported usage or balance data. No values were invented.");
  EXPECT_TRUE(seen().empty());
}

// The credential is resolved before anything is sent, so the server sees no request. The code is
// unavailable and not sign_in_required, which the engine gives for a 401 or 403.
TEST_F(RequestEngine, FailsEveryRequestOfABadScopedCredentialAlike) {
  start();
  expect_error(read("gemini", "not json"), ErrorCode::unavailable,
               "Enter the provider access token and its project or account ID.");
  expect_error(read("zed", R"({"accessToken":"t","userId":"0"})"), ErrorCode::unavailable,
               "Enter your positive numeric Zed user ID.");
  EXPECT_TRUE(seen().empty());
}

TEST_F(RequestEngine, AttachesTheCachedReadingOfTheSameCredentialToAnError) {
  start();
  // Exactly 300,000 ms old, the greatest age at which a reading is still attached to an error.
  AdditionalSnapshot cached = new_additional_snapshot(spec("deepseek"), testing::k_now - 300'000);
  cached.metrics = {{"Reset", 10, testing::k_now, std::nullopt},
                    {"Open", 20, testing::k_now + 1, std::nullopt},
                    {"Undated", 30, std::nullopt, std::nullopt}};
  state->readings.insert("deepseek", cached, {}, core::credential_fingerprint("key-1"), state->clock.steady());
  answer_all(status(500));

  auto outcome = read("deepseek");
  ASSERT_FALSE(outcome);
  ASSERT_TRUE(outcome.error().last_snapshot);
  const AdditionalSnapshot& last = *outcome.error().last_snapshot;
  EXPECT_TRUE(last.cached);
  EXPECT_EQ(last.fetched_at, testing::k_now - 300'000);
  // The window that resets at this very moment is dropped, the one that resets 1 ms later stays,
  // and so does the one without a reset time.
  ASSERT_EQ(last.metrics.size(), 2u);
  EXPECT_EQ(last.metrics[0].label, "Open");
  EXPECT_EQ(last.metrics[1].label, "Undated");

  EXPECT_FALSE(read("deepseek", "key-2").error().last_snapshot);
  // Moves the clock past the age limit, and the whole reading is left out, not just its windows.
  clock.advance(1);
  EXPECT_FALSE(read("deepseek").error().last_snapshot);
  // Now the clock stands 1 ms before the time of the reading. A reading from the future is not
  // attached either.
  clock.set(testing::k_now - 300'001);
  EXPECT_FALSE(read("deepseek").error().last_snapshot);
}

TEST_F(RequestEngine, RunsAtMostFourReadsAtOnce) {
  start();
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  int most = 0;
  bool released = false;
  answer_all([&](const httplib::Request&, httplib::Response& response) {
    std::unique_lock lock(mutex);
    // Counts the requests inside the handler at the same time and keeps the highest number.
    // Waiting gives the mutex up, so others can come in. The 10 s limit keeps the test from
    // hanging if the release never comes.
    most = std::max(most, ++running);
    changed.notify_all();
    changed.wait_for(lock, 10s, [&] { return released; });
    // Goes down before the reply is sent. A read that starts on the returned permit therefore
    // cannot meet the old count and push the maximum to five.
    --running;
    response.set_content(k_window, "application/json");
  });

  std::vector<std::thread> readers;
  std::atomic<int> readings = 0;
  for (int i = 0; i < 6; ++i) {
    // Each thread has its own key, so the six reads differ in their credential. The sum is atomic
    // because all threads add to it.
    readers.emplace_back([&, i] { readings += read("deepseek", "key-" + std::to_string(i)).has_value(); });
  }
  {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 10s, [&] { return running == 4; });
  }
  std::this_thread::sleep_for(100ms);  // room for a fifth request, were it let through
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(running, 4);
    released = true;
  }
  changed.notify_all();
  // The handler uses this function's local variables by reference, so every read must be over
  // before they go out of scope.
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(most, 4);
  EXPECT_EQ(readings, 6);
}

TEST(Permit, IsGivenBackOnEveryPathAndRefusedPastItsDeadline) {
  std::counting_semaphore<2> permits(2);
  {
    // A deadline of now still succeeds while a permit is free, since the deadline only limits the
    // waiting.
    auto first = Permit<2>::acquire(permits, std::chrono::steady_clock::now());
    auto second = Permit<2>::acquire(permits, std::chrono::steady_clock::now());
    ASSERT_TRUE(first && second);
    // Both permits are out, so this waits its 10 ms and comes back empty.
    EXPECT_FALSE(Permit<2>::acquire(permits, std::chrono::steady_clock::now() + 10ms));
    // The permit moves along with its duty to give it back: that happens once, through moved, and
    // not again through the emptied first.
    auto moved = std::move(*first);
  }
  EXPECT_TRUE(Permit<2>::acquire(permits, std::chrono::steady_clock::now()));
  EXPECT_TRUE(Permit<2>::acquire(permits, std::chrono::steady_clock::now()));
}

TEST_F(RequestEngine, ReadsThroughTheProgramsOwnMapper) {
  // Set before start(), so that the read goes through the real mapping and not the recording
  // mapper of the other tests. The balance arrives as the text "12.50" and must come out as the
  // number 12.5.
  program_mapper = true;
  start();
  answer_all(json(R"({"is_available": true, "balance_infos": [{"currency": "USD", "total_balance": "12.50"}]})"));
  auto reading = read("deepseek");
  ASSERT_TRUE(reading) << reading.error().message;
  EXPECT_EQ(reading->amounts.at(0).label, "Balance");
  EXPECT_EQ(reading->amounts.at(0).value, 12.5);
}

}  // namespace
}  // namespace tallyvane::additional
