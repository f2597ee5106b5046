/*
 * Tests the conversation with the Codex app-server, one JSON message per line over pipes, first in
 * parts and then whole. The parts are the exact bytes of each message, the mapping of an error
 * reply to a user message and a retry delay, and the splitting of output into lines under a byte
 * budget. The whole exchange then runs against a fake app-server in a child process, which records
 * the lines it receives for comparison. An exchange goes from initialize through initialized and,
 * with an account token, a sign-in, to the rate limit request.
 */
#include "providers/codex_exchange.hpp"

#include <fcntl.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "providers/codex_fixtures.hpp"
#include "support/process_checks.hpp"
#include "util/process.hpp"

namespace tallyvane::providers {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// For messages that must encode. The result includes the closing newline, which is part of the
// framing; the failing case below calls the encoder directly to look at its error.
std::string encoded(const Json& message) { return encode_app_server_message(message).value(); }

// Whole lines are compared, so a change in key order, spacing or client version shows up here.
// Keys are sorted within each object, which puts "capabilities" before "clientInfo".
TEST(AppServerMessages, AreCompactSortedLines) {
  EXPECT_EQ(
      encoded(initialize_request(LookupMode::sign_in)),
      R"({"id":0,"method":"initialize","params":{"clientInfo":{"name":"tallyvane","title":"Tallyvane","version":"0.1.5"}}})"
      "\n");
  // Only the token mode asks for the experimental API; the sign-in mode leaves "capabilities" out
  // altogether.
  EXPECT_EQ(encoded(initialize_request(LookupMode::account_token)),
            R"({"id":0,"method":"initialize","params":{"capabilities":{"experimentalApi":true},)"
            R"("clientInfo":{"name":"tallyvane","title":"Tallyvane","version":"0.1.5"}}})"
            "\n");
  EXPECT_EQ(encoded(initialized_notification()), "{\"method\":\"initialized\",\"params\":{}}\n");
  EXPECT_EQ(encoded(rate_limit_request()), "{\"id\":1,\"method\":\"account/rateLimits/read\"}\n");
  EXPECT_EQ(
      encoded(sign_in_request({"tok\"en", "acc-1"})),
      R"({"id":2,"method":"account/login/start","params":{"accessToken":"tok\"en","chatgptAccountId":"acc-1","type":"chatgptAuthTokens"}})"
      "\n");
  // A missing account id is sent as an explicit null and the key is kept.
  EXPECT_EQ(
      encoded(sign_in_request({"tok", std::nullopt})),
      R"({"id":2,"method":"account/login/start","params":{"accessToken":"tok","chatgptAccountId":null,"type":"chatgptAuthTokens"}})"
      "\n");
  EXPECT_EQ(encoded(refresh_refusal("r-1")),
            R"({"error":{"code":-32000,"message":"Reconnect the account token in Tallyvane."},"id":"r-1"})"
            "\n");
  // The refusal returns the id just as it came, whatever its JSON type: a string, a fraction or
  // null. Turning it into an integer would break the match with the server's request.
  EXPECT_EQ(encoded(refresh_refusal(Json::parse("1.5"))),
            R"({"error":{"code":-32000,"message":"Reconnect the account token in Tallyvane."},"id":1.5})"
            "\n");
  EXPECT_EQ(encoded(refresh_refusal(nullptr)),
            R"({"error":{"code":-32000,"message":"Reconnect the account token in Tallyvane."},"id":null})"
            "\n");
  EXPECT_EQ(refresh_refused_message(), "Reconnect the account token in Tallyvane.");
  // A token that is not UTF-8 is never sent in a repaired form.
  auto invalid = encode_app_server_message(sign_in_request({"tok\xff", std::nullopt}));
  // The byte 0xff cannot occur in UTF-8, so encoding has to fail with an error here.
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().message, k_request_not_sent);
}

// The status is taken from data.httpStatusCode, then data.statusCode, and can also come from the
// message text or the error's own code. A value of the wrong type is passed over: the string "429"
// in httpStatusCode gives way to the number in statusCode. A usable 500 in data, however, beats a
// 429 in the text.
TEST(MapAppServerError, FindsTheStatusAndWordsTheFailure) {
  constexpr std::int64_t now = 784'111'777'000;  // Sun, 06 Nov 1994 08:49:37 GMT
  // The text holds two statuses. Only the part before the first semicolon is read, so the result
  // is 429 and the later 500 is ignored.
  const std::string limited_text =
      "failed to fetch codex rate limits: GET https://chatgpt.com/backend-api/wham/usage failed: 429 Too Many "
      "Requests; "
      "more: failed: 500";
  // A retry delay is expected only with k_rate_limited. Without a usable value it is 300 seconds,
  // and 99999 is cut to 21600. The HTTP date lies 100 seconds after now, from 08:49:37 to
  // 08:51:17, and gives 101, one second more than the difference. A retryAfterSeconds of -5 still
  // hides a good retryAfter, so the default applies there.
  struct Case {
    const char* name;
    Json error;
    LookupMode mode;
    std::string_view message;
    std::optional<std::uint64_t> retry;
  };
  // Text yields a status only after one of the known prefixes and "failed:", and the whole word
  // has to be a number: "+429" counts, "429x" does not, and 18446744073709551616 is one more than
  // 64 bits hold. For 401, 403 and the authentication texts the mode picks the wording. Those
  // texts have to match in full, so added details turn them into the general failure.
  const Case cases[] = {
      {"429 in the text with retryAfterSeconds",
       {{"code", -32001}, {"message", limited_text}, {"data", {{"retryAfterSeconds", 120}}}},
       LookupMode::sign_in,
       k_rate_limited,
       120},
      {"429 in the text, no data",
       {{"code", -32001}, {"message", limited_text}},
       LookupMode::sign_in,
       k_rate_limited,
       300},
      {"data status before the text",
       {{"code", -32001}, {"message", limited_text}, {"data", {{"httpStatusCode", 500}}}},
       LookupMode::sign_in,
       k_lookup_incomplete,
       {}},
      {"statusCode after httpStatusCode",
       {{"data", {{"httpStatusCode", "429"}, {"statusCode", 429}, {"retryAfter", "45"}}}},
       LookupMode::sign_in,
       k_rate_limited,
       45},
      {"the error's own code",
       {{"code", 429}, {"data", {{"retryAfter", 99999}}}},
       LookupMode::sign_in,
       k_rate_limited,
       21600},
      {"retryAfterSeconds present but not usable hides retryAfter",
       {{"code", 429}, {"data", {{"retryAfterSeconds", -5}, {"retryAfter", 60}}}},
       LookupMode::sign_in,
       k_rate_limited,
       300},
      {"retry as an HTTP date",
       {{"code", 429}, {"data", {{"retryAfter", "Sun, 06 Nov 1994 08:51:17 GMT"}}}},
       LookupMode::sign_in,
       k_rate_limited,
       101},
      {"shorter prefix",
       {{"message", "failed to fetch rate limits: POST x failed: +429 slow"}},
       LookupMode::sign_in,
       k_rate_limited,
       300},
      {"status word not a number",
       {{"message", "failed to fetch rate limits: x failed: 429x"}},
       LookupMode::sign_in,
       k_lookup_incomplete,
       {}},
      {"status word after other blanks",
       {{"message", "failed to fetch rate limits: x failed: \u00a0 429\tslow"}},
       LookupMode::sign_in,
       k_rate_limited,
       300},
      {"status only after the first semicolon",
       {{"message", "failed to fetch rate limits: x; y failed: 429"}},
       LookupMode::sign_in,
       k_lookup_incomplete,
       {}},
      {"no prefix", {{"message", "GET x failed: 429"}}, LookupMode::sign_in, k_lookup_incomplete, {}},
      {"status beyond 64 bits",
       {{"message", "failed to fetch rate limits: x failed: 18446744073709551616"}},
       LookupMode::sign_in,
       k_lookup_incomplete,
       {}},
      {"403, sign-in", {{"code", 403}}, LookupMode::sign_in, k_sign_in_cannot_read_limits, {}},
      {"403, token", {{"code", 403}}, LookupMode::account_token, k_token_cannot_read_limits, {}},
      {"401 from data",
       {{"code", -32603}, {"data", {{"statusCode", 401}}}},
       LookupMode::account_token,
       k_token_cannot_read_limits,
       {}},
      {"authentication text, sign-in",
       {{"code", -32603}, {"message", "chatgpt authentication required to read rate limits"}},
       LookupMode::sign_in,
       k_sign_in_cannot_read_limits,
       {}},
      {"the official CLI's authentication text, token",
       {{"code", -32600}, {"message", "codex account authentication required to read rate limits"}},
       LookupMode::account_token,
       k_token_cannot_read_limits,
       {}},
      {"authentication text with more after it",
       {{"message", "codex account authentication required to read rate limits; details"}},
       LookupMode::sign_in,
       k_lookup_incomplete,
       {}},
      {"anything else", {{"code", -32603}, {"message", "boom"}}, LookupMode::sign_in, k_lookup_incomplete, {}},
      {"not an object", "boom", LookupMode::sign_in, k_lookup_incomplete, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CodexLookupFailure failure = map_app_server_error(c.error, c.mode, now);
    EXPECT_EQ(failure.message, c.message);
    EXPECT_EQ(failure.retry_delay_seconds, c.retry);
  }
}

// The reader's lines from bytes written to a pipe in the given pieces.
std::vector<AppServerLine> lines_from(const std::vector<std::string>& pieces) {
  // The reader may stop before the writer is done; as in the program (which ignores SIGPIPE from
  // its first child on), the writer then gets EPIPE instead of being killed.
  util::ignore_sigpipe();
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  util::UniqueFd read_end(fds[0]), write_end(fds[1]);
  // Declared before the reader, whose callback refers to it, so that it is destroyed after the
  // reader.
  auto channel = util::make_bounded_channel<AppServerLine>(k_app_server_line_channel);
  auto reader = util::PipeReaderThread::start(std::move(read_end), [&](util::PipeSource& source) {
    read_app_server_lines(source, channel.sender);
    // Closing the sender tells the receiving loop below that no more lines will come; without it
    // the loop would sit out its deadline.
    channel.sender.close();
  });
  // Writing needs its own thread: a pipe holds far less than the output budget, so a single thread
  // would block in write before it got to receive anything.
  std::thread writer([&] {
    for (const auto& piece : pieces) {
      // A write to a pipe may take only part of the data, so the loop continues with the rest
      // until the piece is gone.
      for (std::string_view rest = piece; !rest.empty();) {
        const ssize_t written = ::write(write_end.get(), rest.data(), rest.size());
        if (written <= 0) return;
        rest.remove_prefix(static_cast<std::size_t>(written));
      }
    }
    // Closing the write end gives the reader its end of file, and only then can a last line
    // without a newline be handed over.
    write_end.reset();
  });
  std::vector<AppServerLine> lines;
  for (;;) {
    // The deadline is renewed for each line. Running into it ends the loop just as a closed
    // channel does, so a stalled reader shows up as too few lines and not as a hanging test.
    auto receipt = channel.receiver.receive_until(std::chrono::steady_clock::now() + 10s);
    if (!std::holds_alternative<AppServerLine>(receipt)) break;
    lines.push_back(std::get<AppServerLine>(std::move(receipt)));
  }
  // Comes before the join because the writer may be waiting on a full pipe, which frees up only
  // when the reader moves on or lets go of its end.
  channel.receiver.close();
  writer.join();
  return lines;
}

TEST(ReadAppServerLines, SplitsOutputIntoBoundedLines) {
  // The pieces break in the middle of messages, so lines have to be joined across reads. A blank
  // line is passed on as a bare newline, and the unfinished last one without any.
  auto lines = lines_from({"{\"a\":", "1}\n\n{\"b\"", ":2}\nlast"});
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].bytes, "{\"a\":1}\n");
  EXPECT_EQ(lines[1].bytes, "\n");
  EXPECT_EQ(lines[2].bytes, "{\"b\":2}\n");
  EXPECT_EQ(lines[3].bytes, "last");

  // Exactly the budget in lines: all of them, then the end.
  const std::string quarter(k_app_server_output_budget / 4 - 1, 'q');
  lines = lines_from({quarter + "\n", quarter + "\n", quarter + "\n", quarter + "\n", "after\n"});
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_FALSE(lines[3].overflow);

  // One line longer than what is left: the overflow mark ends the reading.
  lines = lines_from({"short\n", std::string(k_app_server_output_budget, 'x') + "\n", "after\n"});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].bytes, "short\n");
  EXPECT_TRUE(lines[1].overflow);
}

// What the exchange writes, in order, as the fake app-server received it.
TEST(AppServerExchange, WritesTheHandshakeAndRequestsInOrder) {
  struct Case {
    std::optional<credentials::AccountToken> token;
    std::vector<std::string> expected;
  };
  const std::string init =
      R"({"id":0,"method":"initialize","params":{"clientInfo":{"name":"tallyvane","title":"Tallyvane","version":"0.1.5"}}})";
  const std::string token_init =
      R"({"id":0,"method":"initialize","params":{"capabilities":{"experimentalApi":true},"clientInfo":{"name":"tallyvane","title":"Tallyvane","version":"0.1.5"}}})";
  const std::string initialized = R"({"method":"initialized","params":{}})";
  const std::string read = R"({"id":1,"method":"account/rateLimits/read"})";
  // The ids belong to the kinds of request and not to their order: with a token, the sign-in with
  // id 2 goes out before the rate limit request with id 1.
  const Case cases[] = {
      {std::nullopt, {init, initialized, read}},
      {credentials::AccountToken{"at-123", "acc-9"},
       {token_init, initialized,
        R"({"id":2,"method":"account/login/start","params":{"accessToken":"at-123","chatgptAccountId":"acc-9","type":"chatgptAuthTokens"}})",
        read}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token ? "token" : "sign-in");
    // Counted before the server and child exist, so that the comparison at the end catches any
    // pipe end left open.
    const auto descriptors = testing::open_descriptors();
    testing::FakeAppServer server("happy");
    util::ChildCommand command;
    command.program = server.program();
    command.arguments = {"app-server", "--listen", "stdio://"};
    command.input = util::ChildStream::pipe;
    auto child = util::start_child_process(command);
    ASSERT_TRUE(child.has_value());
    // Both pipe ends are handed over to the exchange, which leaves the child object with just the
    // process to stop.
    auto outcome = run_app_server_exchange(child->take_input(), child->take_output(), 10s, c.token);
    // Stops the child before the assertion, since a failed ASSERT leaves the test at once. It also
    // has to come before the checks for children and descriptors.
    util::stop_child_process(std::move(*child));
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_EQ((*outcome)["rateLimits"]["planType"], "plus");
    EXPECT_EQ(server.received(), c.expected);
    EXPECT_TRUE(testing::has_no_children());
    EXPECT_EQ(testing::open_descriptors(), descriptors);
  }
}

TEST(AppServerExchange, AnswersATokenRefreshWithARefusalInEitherMode) {
  struct Case {
    const char* scenario;
    std::optional<credentials::AccountToken> token;
    std::string id;
  };
  // One case per mode. A refresh request that carries no id is still answered, with a null id.
  const Case cases[] = {{"refresh", std::nullopt, R"("refresh-7")"},
                        {"refresh_without_id", credentials::AccountToken{"at", std::nullopt}, "null"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    testing::FakeAppServer server(c.scenario);
    util::ChildCommand command;
    command.program = server.program();
    command.input = util::ChildStream::pipe;
    auto child = util::start_child_process(command);
    ASSERT_TRUE(child.has_value());
    auto outcome = run_app_server_exchange(child->take_input(), child->take_output(), 10s, c.token);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().message, k_token_expired);
    // The exchange closed the input: the fake records the rest and ends by itself.
    const std::string refusal =
        R"({"error":{"code":-32000,"message":"Reconnect the account token in Tallyvane."},"id":)" + c.id + "}";
    // The fake may still be writing its record when the exchange returns, so this polls for the
    // refusal, at most 500 times 10 ms or about 5 seconds, before the child is stopped.
    for (int wait = 0; wait < 500 && (server.received().empty() || server.received().back() != refusal); ++wait)
      std::this_thread::sleep_for(10ms);
    util::stop_child_process(std::move(*child));
    // The handshake's answer came first, so the next request went out before the refusal.
    const auto received = server.received();
    // The four lines are initialize, initialized, one request and the refusal. That request is the
    // rate limit one in sign-in mode and the sign-in itself in token mode.
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received.back(), refusal);
  }
}

}  // namespace
}  // namespace tallyvane::providers
