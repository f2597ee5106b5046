// The usage exchange through the real libcurl client and a local HTTPS server with a test CA:
// only the trust store, the time-out and the host settings differ from the program's own client.
#include "providers/usage_request.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include <gtest/gtest.h>

#include "core/network_error.hpp"
#include "core/providers_setup.hpp"
#include "providers/live_usage.hpp"
#include "support/local_https_server.hpp"
#include "support/raw_https_capture.hpp"
#include "support/temp_dir.hpp"
#include "util/unique_fd.hpp"

namespace tallyvane::providers {
namespace {

using namespace std::chrono_literals;
using core::CoreProvider;

// The smallest answer these tests use for a successful reading: it maps to one Session metric of
// 12.5.
constexpr const char* k_claude_answer = R"({"five_hour": {"utilization": 12.5}})";

std::string origin(int port) { return "https://127.0.0.1:" + std::to_string(port); }

// Both providers get the same address, so one server can answer for either and the path tells them
// apart.
config::HostSettings hosts_at(const std::string& address) {
  config::HostSettings hosts;
  hosts.set("claude", "api", address).set("cursor", "api", address);
  return hosts;
}

util::HttpRequest usage_request(CoreProvider provider, const config::HostSettings& hosts,
                                std::string_view token = "tok") {
  // Whatever is not Claude gets the Cursor request, so Codex must not be passed here.
  return provider == CoreProvider::claude ? build_claude_usage_request(hosts, token)
                                          : build_cursor_usage_request(hosts, token);
}

// A JSON text of exactly `size` bytes that the Claude mapper accepts.
std::string claude_answer_of_size(std::size_t size) {
  std::string text = k_claude_answer;
  // The spaces go in right after the opening brace, where JSON allows them, so the meaning stays
  // the same. The size must be at least the 36 bytes of the answer, since the subtraction is
  // unsigned and would wrap to a huge count.
  text.insert(1, size - text.size(), ' ');
  return text;
}

// Runs one HTTPS server per test and lets the test swap its answer between requests. The handlers
// run on the server's threads, so the answer and the release flag they share with the test are
// guarded by m_mutex. A test sets an answer with answer_with and then calls exchange, which sends
// one request and maps the response.
class UsageExchange : public ::testing::Test {
 protected:
  UsageExchange() : m_server(m_ca.issue_server_identity()) {
    m_ca.write_certificate(m_dir / "ca.pem");
    auto respond = [this](const httplib::Request& request, httplib::Response& response) {
      ++m_requests;
      std::function<void(const httplib::Request&, httplib::Response&)> answer;
      {
        // Copied under the lock but called after it is dropped. An answer may call
        // wait_until_released, which takes the same mutex and would block on itself if the lock
        // were still held.
        std::lock_guard guard(m_mutex);
        answer = m_answer;
      }
      answer(request, response);
    };
    m_server.routes().Get(std::string(k_claude_usage_path), respond);
    m_server.routes().Post(std::string(k_cursor_usage_path), respond);
    // The target for the redirect test. It gives a valid reading, so a client that followed the
    // redirect would show up both in the outcome and in the counter.
    m_server.routes().Get("/elsewhere", [this](const httplib::Request&, httplib::Response& response) {
      ++m_redirects_followed;
      response.set_content(k_claude_answer, "application/json");
    });
    m_server.start();
  }
  // A handler may still be waiting when its test ends, because the client gave up first. Releasing
  // it here spares the rest of its 10 seconds.
  ~UsageExchange() override { release_stalled(); }

  void answer_with(std::function<void(const httplib::Request&, httplib::Response&)> answer) {
    std::lock_guard guard(m_mutex);
    m_answer = std::move(answer);
  }

  util::HttpClient client(std::chrono::milliseconds timeout = 15s, const std::string& ca = "ca.pem") {
    // Starts from the settings the program itself uses and replaces just the time-out and the
    // trusted certificates, so the other limits are tested as they ship.
    util::HttpClientSettings settings = core::build_provider_client();
    settings.total_timeout = timeout;
    settings.ca_bundle = m_dir / ca;
    return util::HttpClient::build(settings).value();
  }

  LookupOutcome exchange(CoreProvider provider = CoreProvider::claude, std::chrono::milliseconds timeout = 15s) {
    return handle_usage_response(client(timeout), usage_request(provider, hosts_at(origin(m_server.port()))), provider,
                                 util::Clock{});
  }

  // Holds a handler until the test is done with it.
  void wait_until_released() {
    std::unique_lock lock(m_mutex);
    // The flag is tested before sleeping, so a release that came earlier is not missed. The 10
    // seconds bound the wait if no release comes.
    m_released_cv.wait_for(lock, 10s, [this] { return m_released; });
  }
  void release_stalled() {
    {
      std::lock_guard guard(m_mutex);
      m_released = true;
    }
    m_released_cv.notify_all();
  }

  testing::TempDir m_dir;
  // Must stay above m_server: members are initialized in the order they are declared, and the
  // server's identity is issued by this authority.
  testing::TestCertificateAuthority m_ca;
  testing::LocalHttpsServer m_server;
  // Counted on the server's threads and read by the test, hence atomic.
  std::atomic<int> m_requests = 0;
  std::atomic<int> m_redirects_followed = 0;
  std::mutex m_mutex;
  std::function<void(const httplib::Request&, httplib::Response&)> m_answer;
  std::condition_variable m_released_cv;
  bool m_released = false;
};

void expect_failure(const LookupOutcome& outcome, std::string_view message, std::uint64_t delay) {
  // Stops here when there is a reading, because error() may not be called on a result that holds a
  // value. It leaves this function but not the calling test.
  ASSERT_FALSE(outcome.result) << "a reading where a failure was expected";
  EXPECT_EQ(outcome.result.error(), message);
  EXPECT_EQ(outcome.delay_seconds, delay);
}

TEST_F(UsageExchange, TurnsEveryStatusIntoAnOutcome) {
  struct Case {
    const char* what;
    int status;
    std::optional<std::string> retry_after;
    std::string body;
    std::string message;
    std::uint64_t delay;
  };
  const std::string claude_body = k_claude_answer;
  // A Retry-After on 429 is held between 30 and 21600 seconds: 5 becomes 30, 120 stays, 100000
  // becomes 21600. A missing value, or one with a stray byte after its digits, gives 300. The
  // other failures wait 30. The status is judged before the body, so 418 fails despite a valid
  // reading and 500 does not complain about the size of its body.
  const Case cases[] = {
      {"401", 401, std::nullopt, "", std::string(k_sign_in_expired), 30},
      {"403", 403, std::nullopt, "", std::string(k_sign_in_cannot_read), 30},
      {"429 without Retry-After", 429, std::nullopt, "", rate_limited_message(300), 300},
      {"429, Retry-After 5", 429, "5", "", rate_limited_message(30), 30},
      {"429, Retry-After 120", 429, "120", "", rate_limited_message(120), 120},
      {"429, Retry-After 100000", 429, "100000", "", rate_limited_message(21600), 21600},
      {"429, Retry-After with a byte above 126", 429, "120\x80", "", rate_limited_message(300), 300},
      {"429, Retry-After with a control byte", 429, "12\x01", "", rate_limited_message(300), 300},
      {"500 with a body larger than the cap, never read", 500, std::nullopt, std::string(2 * 1024 * 1024, 'x'),
       "The provider returned HTTP 500. Please try again later.", 30},
      {"418", 418, std::nullopt, claude_body, "The provider returned HTTP 418. Please try again later.", 30},
      {"empty 200", 200, std::nullopt, "", std::string(k_usage_response_not_supported), 30},
      {"204", 204, std::nullopt, "", std::string(k_usage_response_not_supported), 30},
      {"200 that is not JSON", 200, std::nullopt, "<html>busy</html>", std::string(k_usage_response_not_supported), 30},
      {"200 with trailing text", 200, std::nullopt, claude_body + " x", std::string(k_usage_response_not_supported),
       30},
      {"200 the mapper does not accept", 200, std::nullopt, "{}", std::string(k_no_usage_limits), 30},
      {"body one byte above 1 MiB", 200, std::nullopt, claude_answer_of_size(1'048'577),
       std::string(k_usage_response_too_large), 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    answer_with([&](const httplib::Request&, httplib::Response& response) {
      response.status = c.status;
      if (c.retry_after) response.set_header("Retry-After", *c.retry_after);
      if (!c.body.empty()) response.set_content(c.body, "application/json");
    });
    expect_failure(exchange(), c.message, c.delay);
  }
}

TEST_F(UsageExchange, MapsABodyOfUpToOneMebibyte) {
  // The bare answer of 36 bytes and the largest size accepted, 1,024 times 1,024. One byte more is
  // refused in the table above.
  for (std::size_t size : {std::strlen(k_claude_answer), std::size_t{1'048'576}}) {
    SCOPED_TRACE(size);
    answer_with([&](const httplib::Request&, httplib::Response& response) {
      response.set_content(claude_answer_of_size(size), "application/json");
    });
    LookupOutcome outcome = exchange();
    ASSERT_TRUE(outcome.result) << outcome.result.error();
    // A reading waits 300 seconds before the next request, against 30 after an ordinary failure.
    EXPECT_EQ(outcome.delay_seconds, 300u);
    EXPECT_EQ(outcome.result->metrics, (std::vector<core::Metric>{{"Session", 12.5, std::nullopt, 300}}));
  }
}

TEST_F(UsageExchange, GivesTheSameSignInSentenceForBothProviders) {
  answer_with([](const httplib::Request&, httplib::Response& response) { response.status = 401; });
  expect_failure(exchange(CoreProvider::claude), k_sign_in_expired, 30);
  expect_failure(exchange(CoreProvider::cursor), k_sign_in_expired, 30);
}

TEST_F(UsageExchange, ReportsARedirectWithoutFollowingIt) {
  answer_with([](const httplib::Request&, httplib::Response& response) {
    response.status = 302;
    response.set_header("Location", "/elsewhere");
  });
  expect_failure(exchange(), "The provider returned HTTP 302. Please try again later.", 30);
  EXPECT_EQ(m_redirects_followed, 0);
}

TEST_F(UsageExchange, GivesUpOnAServerThatStallsPastTheTimeOut) {
  answer_with([this](const httplib::Request&, httplib::Response& response) {
    // Nothing is sent before the release, not even the status line, so the client's 300 ms run out
    // while it waits for the response to begin.
    wait_until_released();
    response.set_content(k_claude_answer, "application/json");
  });
  expect_failure(exchange(CoreProvider::claude, 300ms), core::k_network_timeout_message, 30);
}

TEST_F(UsageExchange, ReportsABodyThatStopsArriving) {
  answer_with([this](const httplib::Request&, httplib::Response& response) {
    // This provider runs after the handler has returned, so it captures the fixture and none of
    // the handler's arguments. The status and the first 13 bytes arrive, then the stream stalls.
    // The same kind of stall as above is therefore reported as an unreadable body and not as a
    // time-out.
    response.set_chunked_content_provider("application/json", [this](std::size_t, httplib::DataSink& sink) {
      sink.write("{\"five_hour\":", 13);
      wait_until_released();
      sink.done();
      return true;
    });
  });
  expect_failure(exchange(CoreProvider::claude, 500ms), k_usage_response_unreadable, 30);
}

TEST_F(UsageExchange, DescribesTransportFailures) {
  // A second authority that did not sign the server's certificate. The client trusts this one
  // alone, so the handshake fails before a request is sent.
  testing::TestCertificateAuthority stranger;
  stranger.write_certificate(m_dir / "other-ca.pem");
  const auto untrusted = handle_usage_response(client(15s, "other-ca.pem"),
                                               usage_request(CoreProvider::claude, hosts_at(origin(m_server.port()))),
                                               CoreProvider::claude, util::Clock{});
  expect_failure(untrusted, core::k_network_tls_message, 30);

  int closed_port = 0;
  {
    // Finds a port that nobody listens on. Binding to port 0 lets the system pick a free one,
    // getsockname reads it back, and the socket closes at the end of the block without having
    // listened, so a connection is refused.
    util::UniqueFd socket(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    closed_port = ntohs(address.sin_port);
  }
  const auto refused =
      handle_usage_response(client(), usage_request(CoreProvider::cursor, hosts_at(origin(closed_port))),
                            CoreProvider::cursor, util::Clock{});
  expect_failure(refused, core::k_network_connect_message, 30);

  // No host known: the request cannot be built.
  const auto unbuilt = handle_usage_response(client(), usage_request(CoreProvider::claude, config::HostSettings{}),
                                             CoreProvider::claude, util::Clock{});
  expect_failure(unbuilt, core::k_network_other_message, 30);
  // None of the three failures got as far as a handler: one stopped at the handshake, one at the
  // connection and one before sending.
  EXPECT_EQ(m_requests, 0);
}

TEST(UsageRequests, ArriveWithTheirMethodPathHeadersInOrderAndBody) {
  testing::TempDir dir;
  testing::TestCertificateAuthority ca;
  ca.write_certificate(dir / "ca.pem");
  // Keeps the raw bytes of each request, so the order and spelling of the headers can be compared
  // as well as their values.
  testing::RawHttpsCapture server(ca.issue_server_identity(), k_claude_answer);
  util::HttpClientSettings settings = core::build_provider_client();
  settings.ca_bundle = dir / "ca.pem";
  const util::HttpClient client = util::HttpClient::build(settings).value();
  const config::HostSettings hosts = hosts_at(server.origin());
  const std::string host = server.origin().substr(8);

  ASSERT_TRUE(handle_usage_response(client, build_claude_usage_request(hosts, "claude-token"), CoreProvider::claude,
                                    util::Clock{})
                  .result);
  // The canned answer has Claude's form, so the outcome for Cursor is left unchecked; what counts
  // is the request it sent.
  handle_usage_response(client, build_cursor_usage_request(hosts, "cursor-token"), CoreProvider::cursor, util::Clock{});

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The whole request is compared, so a header that is added, dropped or moved fails the test. The
  // User-Agent is spelled out in both texts and has to be updated in both.
  EXPECT_EQ(requests[0],
            "GET /api/oauth/usage HTTP/1.1\r\n"
            "Host: " +
                host +
                "\r\n"
                "User-Agent: Tallyvane/0.1.5\r\n"
                "Authorization: Bearer claude-token\r\n"
                "anthropic-beta: oauth-2025-04-20\r\n"
                "Accept: application/json\r\n"
                "\r\n");
  EXPECT_EQ(requests[1],
            "POST /aiserver.v1.DashboardService/GetCurrentPeriodUsage HTTP/1.1\r\n"
            "Host: " +
                host +
                "\r\n"
                "User-Agent: Tallyvane/0.1.5\r\n"
                "Connect-Protocol-Version: 1\r\n"
                "Content-Type: application/json\r\n"
                "Authorization: Bearer cursor-token\r\n"
                "Accept: application/json\r\n"
                "Content-Length: 2\r\n"
                "\r\n"
                "{}");
}

}  // namespace
}  // namespace tallyvane::providers
