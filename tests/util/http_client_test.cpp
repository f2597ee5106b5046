/*
 * Runs the HTTP client against a local HTTPS server whose certificate comes from an authority made
 * for the test. Each test registers its routes, starts the server and sends requests through a
 * client that has that authority as its bundle. Two levels of result are kept apart throughout: a
 * request that got no status is an error with a kind, while one that got a status is an answer
 * whose body_status tells how reading the body went. Timeouts and stops are therefore tested on
 * both sides of the status line.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>

#include "support/local_https_server.hpp"
#include "support/temp_dir.hpp"
#include "util/http_client.hpp"
#include "util/unique_fd.hpp"

namespace tallyvane::util {
namespace {

using namespace std::chrono_literals;

HttpRequest request_to(std::string url, std::string method = "GET", std::vector<HttpHeader> headers = {},
                       std::optional<std::string> body = std::nullopt) {
  HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers = std::move(headers);
  request.body = std::move(body);
  return request;
}

// No ca_bundle means that no extra authority is configured. Time limit and stop token keep their
// defaults unless the caller sets them afterwards.
HttpClientSettings settings_with(std::optional<std::filesystem::path> ca_bundle, bool system_folder = true) {
  HttpClientSettings settings;
  settings.user_agent = "Tallyvane/0.1.5";
  settings.use_system_ca_folder = system_folder;
  settings.ca_bundle = std::move(ca_bundle);
  return settings;
}

// Sets up what the tests share: a folder, an authority and a server with an identity issued by it.
// The authority's certificate is written to ca.pem, which client() reads on each call, so the
// server is trusted without touching the system's store.
class HttpClientTest : public ::testing::Test {
 protected:
  HttpClientTest() : m_server(m_ca.issue_server_identity()) { m_ca.write_certificate(m_dir / "ca.pem"); }

  // Builds a new client per call, so no connection or setting carries over between requests. A
  // failed build makes value() throw, which fails the test.
  HttpClient client(std::chrono::milliseconds timeout = 15s) {
    HttpClientSettings settings = settings_with(m_dir / "ca.pem");
    settings.total_timeout = timeout;
    return HttpClient::build(settings).value();
  }

  // Declaration order matters: m_server is built from m_ca, so the authority has to come first.
  testing::TempDir m_dir;
  testing::TestCertificateAuthority m_ca;
  testing::LocalHttpsServer m_server;
};

TEST_F(HttpClientTest, SendsMethodHeadersAndBodyAndReadsTheAnswer) {
  m_server.routes().Post("/echo", [](const httplib::Request& request, httplib::Response& response) {
    response.set_header("Retry-After", "12");
    // Echoes what arrived on the wire, so a single string comparison covers the configured
    // User-Agent, both request headers and the body.
    response.set_content(request.get_header_value("User-Agent") + "|" + request.get_header_value("Accept") + "|" +
                             request.get_header_value("Content-Type") + "|" + request.body,
                         "text/plain");
  });
  m_server.routes().Get("/plain", [](const httplib::Request& request, httplib::Response& response) {
    response.set_content(request.get_header_value("Accept"), "text/plain");
  });
  m_server.start();

  HttpRequest post = request_to(m_server.url("/echo"), "POST",
                                {{"Content-Type", "application/json"}, {"Accept", "application/json"}}, "{}");
  auto answer = client().send(post);
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body_status, BodyStatus::complete);
  EXPECT_EQ(answer->body, "Tallyvane/0.1.5|application/json|application/json|{}");
  // The server sent "Retry-After"; finding it in lower case shows that header lookup ignores case.
  EXPECT_EQ(answer->header("retry-after"), "12");
  EXPECT_FALSE(answer->header("X-Missing"));

  auto plain = client().send(request_to(m_server.url("/plain")));
  ASSERT_TRUE(plain);
  // The request set no Accept header, so this is the value sent in its absence.
  EXPECT_EQ(plain->body, "*/*");
}

TEST_F(HttpClientTest, ReturnsRedirectsAndOtherStatusesUnreadAndUnfollowed) {
  m_server.routes().Get("/moved", [](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("/target", 302);
    response.set_content("moved body", "text/plain");
  });
  // Exists only to be noticed: a client that followed the redirect would come back with status 200
  // and "followed".
  m_server.routes().Get("/target", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("followed", "text/plain");
  });
  m_server.routes().Get("/broken", [](const httplib::Request&, httplib::Response& response) {
    response.status = 500;
    response.set_content("server trace", "text/plain");
  });
  m_server.start();

  for (auto [path, status] : {std::pair{"/moved", 302L}, std::pair{"/broken", 500L}}) {
    SCOPED_TRACE(path);
    auto answer = client().send(request_to(m_server.url(path)));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, status);
    // Both routes do send a body, so not_read with an empty string shows it was left out on
    // purpose, not that there was none.
    EXPECT_EQ(answer->body_status, BodyStatus::not_read);
    EXPECT_EQ(answer->body, "");
  }
}

TEST_F(HttpClientTest, StopsAtTheBodyLimit) {
  m_server.routes().Get(R"(/bytes/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
    // The body length comes from the path, so /bytes/1048577 answers with one byte more than the
    // limit of 1024 * 1024.
    response.set_content(std::string(std::stoul(request.matches[1]), 'x'), "text/plain");
  });
  m_server.start();

  ReceiveOptions limit;
  limit.max_body_bytes = 1024 * 1024;
  auto exact = client().send(request_to(m_server.url("/bytes/1048576")), limit);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->body_status, BodyStatus::complete);
  EXPECT_EQ(exact->body.size(), 1048576u);

  auto over = client().send(request_to(m_server.url("/bytes/1048577")), limit);
  ASSERT_TRUE(over);
  EXPECT_EQ(over->status, 200);
  EXPECT_EQ(over->body_status, BodyStatus::too_large);
  // Going over the limit is no transport error: the status stays usable, and what is kept of the
  // body never exceeds the limit.
  EXPECT_LE(over->body.size(), 1048576u);

  auto empty = client().send(request_to(m_server.url("/bytes/0")), limit);
  ASSERT_TRUE(empty);
  // An empty body that was read counts as complete, unlike the not_read of a redirect.
  EXPECT_EQ(empty->body_status, BodyStatus::complete);
}

TEST_F(HttpClientTest, TimesOutBeforeAStatusAndFailsAReadAfterIt) {
  m_server.routes().Get("/silent", [](const httplib::Request&, httplib::Response& response) {
    std::this_thread::sleep_for(1000ms);
    response.set_content("late", "text/plain");
  });
  m_server.routes().Get("/stalls", [](const httplib::Request&, httplib::Response& response) {
    // The provider is called again with the bytes sent so far: at offset 0 it writes "first", at
    // offset 5 it sleeps past the client's 300 ms. The status is already out by then, so the time
    // limit hits the body.
    response.set_chunked_content_provider("text/plain", [](std::size_t offset, httplib::DataSink& sink) {
      if (offset == 0) return sink.write("first", 5);
      std::this_thread::sleep_for(1000ms);
      sink.done();
      return true;
    });
  });
  m_server.start();

  auto silent = client(300ms).send(request_to(m_server.url("/silent")));
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().kind, HttpErrorKind::timeout);

  auto stalls = client(300ms).send(request_to(m_server.url("/stalls")));
  // The time limit is the same as for /silent, but since a status arrived there is an answer, with
  // the failure moved to body_status.
  ASSERT_TRUE(stalls);
  EXPECT_EQ(stalls->status, 200);
  EXPECT_EQ(stalls->body_status, BodyStatus::read_failed);
}

// The program quits: a request waiting for its status, or in the middle of its body, ends at
// once instead of at its time limit, and no request starts after that.
TEST_F(HttpClientTest, AStopEndsTransfersInFlightAndRefusesNewOnes) {
  std::mutex mutex;
  std::condition_variable changed;
  int arrived = 0;
  bool released = false;
  // Parks a server handler until the test releases it and reports its arrival first. The 20 s
  // bound lets the handler end even if a failed assertion returns before the release.
  auto hold = [&] {
    std::unique_lock lock(mutex);
    ++arrived;
    changed.notify_all();
    changed.wait_for(lock, 20s, [&] { return released; });
  };
  m_server.routes().Get("/silent", [&](const httplib::Request&, httplib::Response& response) {
    hold();
    response.set_content("late", "text/plain");
  });
  m_server.routes().Get("/stalls", [&](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("text/plain", [&](std::size_t offset, httplib::DataSink& sink) {
      if (offset == 0) return sink.write("first", 5);
      std::this_thread::sleep_for(300ms);  // the status and the first chunk reach the client
      hold();
      sink.done();
      return true;
    });
  });
  m_server.start();

  struct Case {
    const char* path;
    bool status_arrives;
  } cases[] = {{"/silent", false}, {"/stalls", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::stop_source stop;
    HttpClientSettings settings = settings_with(m_dir / "ca.pem");
    // Far longer than the 10 s waits below, so a transfer that ends within those was ended by the
    // stop and not by its own time limit.
    settings.total_timeout = 60s;
    settings.stop = stop.get_token();
    HttpClient client = HttpClient::build(settings).value();
    // arrived keeps counting across the cases, so the wait below looks for a rise above this value
    // and not for a fixed number.
    const int before = arrived;
    // If an assertion below returns early, the destructor of this future waits for send to finish,
    // so the client and the stop source it uses outlive the call.
    auto sent = std::async(std::launch::async, [&] { return client.send(request_to(m_server.url(c.path))); });
    {
      std::unique_lock lock(mutex);
      // Stopping before the handler is reached would test the refusal of a new request, not the
      // end of one in flight.
      ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return arrived > before; }));
    }
    stop.request_stop();
    ASSERT_EQ(sent.wait_for(10s), std::future_status::ready) << "the transfer waited on after the stop";
    auto answer = sent.get();
    // A stop before the status is an error of kind cancelled; after it, the answer is kept and
    // only its body is marked as failed.
    if (c.status_arrives) {
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->status, 200);
      EXPECT_EQ(answer->body_status, BodyStatus::read_failed);
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().kind, HttpErrorKind::cancelled);
    }

    // A stop token cannot be reset, so the same client refuses from here on, before anything is
    // sent.
    auto late = client.send(request_to(m_server.url(c.path)));
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().kind, HttpErrorKind::cancelled);
  }
  // One arrival per case; a late request that got through would have raised this to 3 or 4.
  EXPECT_EQ(arrived, 2) << "a request after the stop reached the server";
  std::lock_guard lock(mutex);
  // Wakes the handlers still parked in hold, which would otherwise sit out their 20 s.
  released = true;
  changed.notify_all();
}

TEST_F(HttpClientTest, ClassifiesTransportFailures) {
  m_server.routes().Get("/", [](const httplib::Request&, httplib::Response& response) { response.set_content("ok", "text/plain"); });
  m_server.start();

  testing::TestCertificateAuthority other;
  other.write_certificate(m_dir / "other.pem");
  // This bundle holds a different authority from the one that issued the server's certificate, so
  // the handshake fails although the server is up.
  auto stranger = HttpClient::build(settings_with(m_dir / "other.pem")).value();
  auto untrusted = stranger.send(request_to(m_server.url("/")));
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().kind, HttpErrorKind::tls);

  // A port that was free a moment ago: nothing listens there.
  int closed_port = 0;
  {
    // Binding with port 0 lets the system pick a free port, and getsockname reads back which one.
    // The socket never listens and is closed at the end of this block, so the connection below is
    // refused.
    util::UniqueFd probe(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    closed_port = ntohs(address.sin_port);
  }
  auto refused = client().send(request_to("https://127.0.0.1:" + std::to_string(closed_port) + "/"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpErrorKind::connect);

  struct Refused {
    const char* why;
    HttpRequest request;
  };
  // Each request breaks one rule: a scheme other than https, a line break that would start a
  // second header, a space in a header name, and a space that would run the method into the
  // target. The server is running and would answer "/", so the error has to come from checking the
  // request.
  for (const auto& [why, request] : {
           Refused{"plain http", request_to("http://127.0.0.1/")},
           Refused{"header injection", request_to(m_server.url("/"), "GET", {{"X-A", "1\r\nX-B: 2"}})},
           Refused{"bad header name", request_to(m_server.url("/"), "GET", {{"X A", "1"}})},
           Refused{"bad method", request_to(m_server.url("/"), "GET /x")},
       }) {
    SCOPED_TRACE(why);
    auto answer = client().send(request);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, HttpErrorKind::invalid_request);
  }
}

TEST(HttpClientBuild, RefusesAnUnreadableBundleAndUsesTheSystemStoreByDefault) {
  testing::TempDir dir;
  EXPECT_FALSE(HttpClient::build(settings_with(dir / "missing.pem")));
  std::FILE* junk = std::fopen((dir / "junk.pem").c_str(), "w");
  std::fputs("not a certificate", junk);
  std::fclose(junk);
  // Unlike the missing file, this one can be opened but holds no certificate. Failing at build
  // time reports the bad bundle before any request is made.
  EXPECT_FALSE(HttpClient::build(settings_with(dir / "junk.pem")));
  EXPECT_TRUE(HttpClient::build(settings_with(std::nullopt)));
  // Without a bundle, the client can be built with the system folder switched off as well.
  EXPECT_TRUE(HttpClient::build(settings_with(std::nullopt, false)));
}

}  // namespace
}  // namespace tallyvane::util
