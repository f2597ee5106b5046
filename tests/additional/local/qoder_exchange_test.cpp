/*
 * Tests the exchange with the Qoder CLI from the inside out: the request line, the reader that
 * splits output into JSON messages, the exchange that waits for the one matching response, and the
 * whole job against a fake CLI process. Messages travel from reader to exchange through a bounded
 * channel, as either a JSON value or a fixed failure sentence. The job sends `initialize` first
 * and `get_usage_info` only after that was answered with success. The first two layers run on one
 * thread with everything prepared in advance, so their channels must have room for all messages.
 * The job tests also check that no process outlives its run.
 */
#include "additional/local/qoder_exchange.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "additional/local/cli_fixtures.hpp"
#include "providers/codex_fixtures.hpp"
#include "util/unique_fd.hpp"

namespace tallyvane::local {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using testing::CliRunTest;
using testing::FakeCli;
using testing::TempDir;

constexpr std::size_t k_line = k_qoder_line_limit;

// A control response for `id` with `subtype`, and `inner` as its response when given.
Json control_response(std::string_view id, const Json& subtype, const std::optional<Json>& inner = std::nullopt) {
  // A null `subtype` leaves the member out altogether. For `inner`, no value leaves `response`
  // out, while a JSON null writes it as null, so the tests can tell the two apart.
  Json response = {{"request_id", std::string(id)}};
  if (!subtype.is_null()) response["subtype"] = subtype;
  if (inner) response["response"] = *inner;
  return {{"type", "control_response"}, {"response", std::move(response)}};
}

// Braces at the call follow the JSON library's list rules: `value({2})` is the array [2],
// `value({{"a", 1}})` is an object, and `value(7)` is a plain number.
QoderMessage value(Json json) { return QoderMessage(std::move(json)); }
QoderMessage failure(std::string_view sentence) { return std::unexpected(sentence); }

// Two messages match when both are values or both are failures and their contents are equal. The
// result is a plain bool, so a mismatch is printed through `describe` and not as whole lines of
// maximum length.
bool same_messages(const std::vector<QoderMessage>& a, const std::vector<QoderMessage>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].has_value() != b[i].has_value()) return false;
    if (a[i] ? *a[i] != *b[i] : a[i].error() != b[i].error()) return false;
  }
  return true;
}

// Cuts each value to its first 40 characters, because some test lines are as long as the reader
// allows.
std::string describe(const std::vector<QoderMessage>& messages) {
  std::string text;
  for (const auto& message : messages)
    text += (message ? message->dump().substr(0, 40) : std::string(message.error())) + " | ";
  return text;
}

// The expected bytes are spelled out because the other tests build their expectations with
// `encode_control_request` itself. Members are sorted by name at both levels, and the line feed
// ends the request.
TEST(QoderControlRequest, IsOneCompactLineWithMembersInNameOrder) {
  EXPECT_EQ(encode_control_request("tallyvane-init", "initialize"),
            "{\"request\":{\"subtype\":\"initialize\",\"type\":\"initialize\"},\"request_id\":\"tallyvane-init\","
            "\"type\":\"control_request\"}\n");
}

// The reader's output for the bytes a CLI wrote (read from a file: the reader sees a source that
// is always ready and ends where the bytes end).
std::vector<QoderMessage> read_messages(const std::string& bytes) {
  TempDir folder;
  testing::write_file(folder / "output", bytes);
  // Never signalled, so the source is not stopped early and the reading ends with the file.
  util::UniqueFd stop(::eventfd(0, EFD_CLOEXEC));
  util::PipeSource source(util::UniqueFd(::open((folder / "output").c_str(), O_RDONLY | O_CLOEXEC)), stop.get());
  // The reader fills the channel on this same thread before anything is taken out, so the capacity
  // has to cover the whole output. The cases below produce five messages at the most.
  auto channel = util::make_bounded_channel<QoderMessage>(1024);
  read_qoder_response(source, channel.sender);
  channel.sender.close();
  std::vector<QoderMessage> messages;
  for (;;) {
    // A deadline of now takes what is already waiting and does not block. Anything other than a
    // message means the channel is drained.
    auto receipt = channel.receiver.receive_until(std::chrono::steady_clock::now());
    auto* message = std::get_if<QoderMessage>(&receipt);
    if (!message) return messages;
    messages.push_back(std::move(*message));
  }
}

// A JSON string line of exactly `size` bytes, line feed included (none when `line_feed` is false).
std::string string_line(std::size_t size, bool line_feed = true) {
  // Two quotes and the line feed make up the 3 bytes: a size of 10 gives 7 letters, 2 quotes and 1
  // line feed. The size must be at least 3, or the subtraction wraps around.
  return fmt::format("\"{}\"{}", std::string(size - (line_feed ? 3 : 2), 'q'), line_feed ? "\n" : "");
}
// The carriage return and line feed are the last 2 of the `size` bytes, so a blank line can be
// exactly as long as the limit.
std::string blank_line(std::size_t size) { return std::string(size - 2, ' ') + "\r\n"; }
std::string repeated(const std::string& line, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += line;
  return text;
}

TEST(QoderResponseReader, PassesOnEachLineWithinItsLimits) {
  struct Case {
    const char* name;
    std::string output;
    std::vector<QoderMessage> messages;
  };
  // The value the longest allowed line parses to: the text without its quotes and line feed, which
  // is `k_line` - 3 letters.
  const Json exact_line = string_line(k_line).substr(1, k_line - 3);
  // The line feed counts towards the line limit. All output, blank lines included, also shares a
  // budget of four full lines: three full lines and one a byte shorter leave 1 byte, too few for
  // the 3 of "{}\n". A spent budget is a failure only if more output follows. Text that is not
  // JSON costs one failure and the reading goes on, whereas a line that is too long ends it, so
  // the "{}" behind it yields no message.
  const Case cases[] = {
      {"one value per line", "{\"a\":1}\n[2]\r\n7\n", {value({{"a", 1}}), value({2}), value(7)}},
      {"blank lines skipped", "\n  \r\n\t\f\n{}\n", {value(Json::object())}},
      {"a vertical tab is not blank", "\v\n{}\n", {failure(k_qoder_unsupported), value(Json::object())}},
      {"the last line without its line feed", "{}\n{\"end\":true}", {value(Json::object()), value({{"end", true}})}},
      {"plain text, then the reading goes on",
       "Starting Qoder...\n{}\n",
       {failure(k_qoder_unsupported), value(Json::object())}},
      {"two values on one line", "{} {}\n", {failure(k_qoder_unsupported)}},
      {"a line of exactly the limit", string_line(k_line), {value(exact_line)}},
      {"one byte more", string_line(k_line + 1) + "{}\n", {failure(k_qoder_too_long)}},
      {"the last line at the limit without its line feed",
       string_line(k_line, false),
       {value(std::string(k_line - 2, 'q'))}},
      {"the last line one byte over without its line feed",
       string_line(k_line + 1, false),
       {failure(k_qoder_too_long)}},
      {"blank lines use up the budget", repeated(blank_line(k_line), 4) + "{}\n", {failure(k_qoder_too_long)}},
      {"what is left of the budget", repeated(blank_line(k_line), 3) + "{}\n", {value(Json::object())}},
      {"a spent budget and the end of output", repeated(blank_line(k_line), 4), {}},
      {"the budget over several lines",
       repeated(string_line(k_line), 3) + string_line(k_line - 1) + "{}\n",
       {value(exact_line), value(exact_line), value(exact_line), value(std::string(k_line - 4, 'q')),
        failure(k_qoder_too_long)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto messages = read_messages(c.output);
    EXPECT_TRUE(same_messages(messages, c.messages)) << describe(messages);
  }
}

// One exchange against messages already waiting, with the request line it wrote.
struct ExchangeRun {
  CliAnswer answer;
  std::string written;
};

// Puts the messages in the channel first and then runs the exchange, so the outcome does not
// depend on timing. With `reader_done` false the channel stays open, as with a CLI that is still
// running, and only the deadline can end the wait.
ExchangeRun exchange(const std::vector<QoderMessage>& waiting, bool reader_done = true,
                     std::chrono::milliseconds deadline = 5s) {
  int fds[2];
  // Non-blocking, since the write end is still open when the pipe is read below: if no request had
  // been written, a blocking read would wait forever.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe2 failed");
  util::UniqueFd read_end(fds[0]), write_end(fds[1]);
  // Larger than the longest list of 257 messages, because nothing receives while the list is being
  // sent.
  auto channel = util::make_bounded_channel<QoderMessage>(1024);
  for (const auto& message : waiting) channel.sender.send(message);
  if (reader_done) channel.sender.close();
  CliAnswer answer =
      exchange_qoder_control(write_end.get(), channel.receiver, "tallyvane-usage", "get_usage_info", deadline);
  char buffer[4096];
  const ssize_t count = ::read(read_end.get(), buffer, sizeof buffer);
  return {std::move(answer), count > 0 ? std::string(buffer, static_cast<std::size_t>(count)) : std::string()};
}

TEST(QoderControlExchange, AnswersWithTheMatchingResponseOnly) {
  const Json usage = {{"usage", {{"userType", "pro"}}}};
  const auto match = value(control_response("tallyvane-usage", "success", usage));
  struct Case {
    const char* name;
    std::vector<QoderMessage> waiting;
    // No value means that the case expects the failure in `message`. A JSON null is a success
    // whose response was missing or null.
    std::optional<Json> answer;
    std::string_view message = {};
  };
  // The limit from both sides: after 255 unrelated messages the match is still accepted as the
  // 256th, but a 256th unrelated one ends the exchange although the match is next in line.
  std::vector<QoderMessage> unrelated_255(255, value(control_response("tallyvane-init", "success")));
  unrelated_255.push_back(match);
  std::vector<QoderMessage> unrelated_256(256, value({{"type", "system"}}));
  unrelated_256.push_back(match);
  // A response counts only if type and request id match exactly, so "tallyvane-usage-2", a numeric
  // id and an upper-case type are all passed over. Once the id matches, anything but the subtype
  // "success" asks the user to sign in. A control request from the CLI or a failure of the reader
  // ends the exchange at once, even with the match waiting behind it.
  const Case cases[] = {
      {"success", {match}, usage},
      {"success without an inner response", {value(control_response("tallyvane-usage", "success"))}, Json()},
      {"an inner response of null", {value(control_response("tallyvane-usage", "success", Json()))}, Json()},
      {"another subtype", {value(control_response("tallyvane-usage", "error", usage))}, {}, k_qoder_sign_in},
      {"no subtype", {value(control_response("tallyvane-usage", nullptr, usage))}, {}, k_qoder_sign_in},
      {"a subtype that is not text", {value(control_response("tallyvane-usage", 1, usage))}, {}, k_qoder_sign_in},
      {"the CLI asks for an action",
       {value({{"type", "control_request"}, {"request_id", "q-1"}}), match},
       {},
       k_qoder_interactive},
      {"unrelated messages first",
       {value({1}), value("text"), value(7), value(Json()), value({{"type", "assistant"}}),
        value({{"type", "control_response"}}), value({{"type", "control_response"}, {"response", "tallyvane-usage"}}),
        value({{"type", "control_response"}, {"response", {{"request_id", 5}}}}),
        value(control_response("tallyvane-usage-2", "success", 1)),
        value(control_response("tallyvane-init", "success")),
        value(
            {{"type", "CONTROL_RESPONSE"}, {"response", {{"request_id", "tallyvane-usage"}, {"subtype", "success"}}}}),
        match},
       usage},
      {"255 unrelated messages", unrelated_255, usage},
      {"256 unrelated messages", unrelated_256, {}, k_qoder_too_many},
      {"a failure of the reader", {failure(k_qoder_unsupported), match}, {}, k_qoder_unsupported},
      {"the output ended first", {value({{"type", "system"}})}, {}, k_qoder_timed_out},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ExchangeRun run = exchange(c.waiting);
    // Holds for the failing cases too: the request goes out before the waiting messages decide the
    // outcome.
    EXPECT_EQ(run.written, encode_control_request("tallyvane-usage", "get_usage_info"));
    if (c.answer) {
      ASSERT_TRUE(run.answer.has_value()) << run.answer.error();
      EXPECT_EQ(*run.answer, *c.answer);
    } else {
      ASSERT_FALSE(run.answer.has_value()) << run.answer->dump();
      EXPECT_EQ(run.answer.error(), c.message);
    }
  }
}

TEST(QoderControlExchange, EndsAtTheDeadlineOrWhenTheRequestCannotBeSent) {
  // The channel stays open and holds one unrelated message, so the exchange has to give up by
  // itself after 100 ms.
  EXPECT_EQ(exchange({value({{"type", "system"}})}, false, 100ms).answer.error(), k_qoder_timed_out);

  // Writing to a pipe without a read end raises SIGPIPE, which would end the test process. With
  // the signal ignored the write fails with an error that can be reported.
  util::ignore_sigpipe();
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  ::close(fds[0]);
  util::UniqueFd write_end(fds[1]);
  auto channel = util::make_bounded_channel<QoderMessage>(4);
  // The sender is still open and silent, so this failure can only come from the write, not from
  // the end of the output.
  EXPECT_EQ(exchange_qoder_control(write_end.get(), channel.receiver, "tallyvane-init", "initialize", 1s).error(),
            k_qoder_not_sent);
}

// The inner response of the usage request, which the job returns unchanged when all goes well.
const Json k_usage_info = Json::parse(R"({"usage":{"userType":"Pro",
  "userQuota":{"used":30,"total":100,"remaining":70,"unit":"credits"}}})");

std::string line_of(const Json& json) { return json.dump(); }

// The scenario of a CLI that answers both requests, with `changes` applied.
Json answering(Json changes = Json::object()) {
  // `update` replaces whole members: a case that gives its own `get_usage_info` lines loses the
  // default answer and must repeat it if it still wants one. Members it does not name keep their
  // defaults.
  Json scenario = {
      {"initialize", {line_of(control_response("tallyvane-init", "success", Json{{"commands", Json::array()}}))}},
      {"get_usage_info", {line_of(control_response("tallyvane-usage", "success", k_usage_info))}}};
  scenario.update(changes);
  return scenario;
}

// Runs the whole job with a real child process per case, covering what the layers above cannot
// show: output that closes, a CLI that hangs, and grandchildren that keep the output open.
TEST_F(CliRunTest, QoderJobEndsEveryScenarioWithItsAnswer) {
  struct Case {
    const char* name;
    Json scenario;  // see tests/helpers/fake_qoder_cli.cpp
    std::optional<Json> value;
    std::string_view message = {};
    std::size_t requests = 2;  // request lines the CLI received; 0: not looked at (it may have gone first)
    std::chrono::milliseconds deadline = 10s;
  };
  const Json interactive = {{"type", "control_request"},
                            {"request_id", "q-7"},
                            {"request", {{"subtype", "can_use_tool"}, {"tool_name", "Bash"}}}};
  // The deadlines carry meaning. The 60s cases must end early because the output closed, even
  // while the CLI keeps running. The 200ms cases have an output that stays open and silent, so
  // nothing but the deadline ends them. A refused `initialize` expects one request, since asking
  // for usage would be pointless. In the chatter case a second answer to `initialize` arrives
  // before the usage answer and has to be skipped.
  const Case cases[] = {
      {"both answered", answering(), k_usage_info},
      {"chatter around the answers",
       answering({{"start", {"{\"type\":\"system\",\"subtype\":\"init\"}", "", "   "}},
                  {"get_usage_info",
                   {line_of(control_response("tallyvane-init", "success")),
                    line_of(control_response("tallyvane-usage", "success", k_usage_info))}}}),
       k_usage_info},
      {"success without an inner response",
       answering({{"get_usage_info", {line_of(control_response("tallyvane-usage", "success"))}}}), Json()},
      {"initialize refused",
       answering({{"initialize", {line_of(control_response("tallyvane-init", "error"))}}}),
       {},
       k_qoder_sign_in,
       1},
      {"usage refused",
       answering({{"get_usage_info", {line_of(control_response("tallyvane-usage", "error"))}}}),
       {},
       k_qoder_sign_in},
      {"an interactive request", answering({{"get_usage_info", {line_of(interactive)}}}), {}, k_qoder_interactive},
      {"plain text", answering({{"start", {"Welcome to Qoder"}}}), {}, k_qoder_unsupported, 0},
      {"a line over the limit", answering({{"start", {Json{{"json_line", k_line + 1}}}}}), {}, k_qoder_too_long, 0},
      {"more output than the budget",
       answering({{"start", {Json{{"repeat", {{"json_line", k_line}}}, {"times", 5}}}}}),
       {},
       k_qoder_too_long,
       0},
      {"too many unrelated messages",
       answering({{"start", {Json{{"repeat", "{}"}, {"times", 256}}}}}),
       {},
       k_qoder_too_many,
       0},
      {"the output ends without an answer",
       {{"initialize", Json::array()}, {"initialize_then", "exit"}},
       {},
       k_qoder_timed_out,
       1,
       60s},
      {"output closed, still running",
       {{"start", Json::array()}, {"start_then", "close_and_hang"}},
       {},
       k_qoder_timed_out,
       0,
       60s},
      {"silent until the deadline",
       {{"initialize", Json::array()}, {"initialize_then", "hang"}},
       {},
       k_qoder_timed_out,
       0,
       200ms},
      {"silent about usage",
       answering({{"get_usage_info_then", "hang"}, {"get_usage_info", Json::array()}}),
       {},
       k_qoder_timed_out,
       0,
       200ms},
      {"a grandchild holds the output",
       {{"start", Json::array()}, {"start_then", "grandchild"}},
       {},
       k_qoder_timed_out,
       0,
       200ms},
      {"a grandchild outside the group holds the output",
       {{"start", Json::array()}, {"start_then", "escaped_grandchild"}},
       {},
       k_qoder_timed_out,
       0,
       200ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fake CLI for each case, so the requests it received and the processes it started
    // belong to that case alone.
    FakeCli tool("fake_qoder_cli", "qodercli", c.scenario);
    const auto started = std::chrono::steady_clock::now();
    const CliAnswer answer = run_qoder_usage(settings_for(tool.folder(), c.deadline));
    if (c.value) {
      ASSERT_TRUE(answer.has_value()) << answer.error();
      EXPECT_EQ(*answer, *c.value);
    } else {
      ASSERT_FALSE(answer.has_value()) << answer->dump();
      EXPECT_EQ(answer.error(), c.message);
    }
    // Only a CLI that stays silent with its output open makes the job wait for the deadline.
    if (c.deadline >= 10s) {
      // Half the deadline leaves room for a slow machine: under 5 s for the default 10s, under 30
      // s for the 60s cases.
      EXPECT_LT(std::chrono::steady_clock::now() - started, c.deadline / 2);
    }
    const auto received = tool.received();
    const std::vector<Json> requests = {Json::parse(encode_control_request("tallyvane-init", "initialize")),
                                        Json::parse(encode_control_request("tallyvane-usage", "get_usage_info"))};
    if (c.requests > 0) {
      // Compares the first `requests` entries as parsed JSON, so a count of 1 also proves that the
      // usage request was never sent.
      EXPECT_EQ(received, std::vector<Json>(requests.begin(), requests.begin() + static_cast<long>(c.requests)));
    }
    // Scenarios without `start_then` fall back to an empty text. The flag is true only for the
    // grandchild that left the CLI's process group, which a signal to that group does not reach.
    expect_grandchild_gone(tool, c.scenario.value("start_then", "") == "escaped_grandchild");
    expect_nothing_left();
  }
}

TEST_F(CliRunTest, QoderJobStartsTheCliInStreamingModeWithItsOwnEnvironment) {
  // "qoder" on PATH is run although a "qodercli" waits in the profile's .qoder/bin.
  FakeCli tool("fake_qoder_cli", "qoder", answering());
  testing::write_native(home() / ".qoder/bin/qodercli");
  ASSERT_EQ(run_qoder_usage(settings_for(tool.folder())), k_usage_info);
  const Json start = tool.start();
  // The full list in order. The empty text after `--setting-sources` is an argument of its own; if
  // it were dropped, the next option would be taken as the value.
  EXPECT_EQ(start["argv"], Json({tool.program().string(), "--print", "--output-format", "stream-json", "--input-format",
                                 "stream-json", "--no-session-persistence", "--setting-sources", "",
                                 "--strict-mcp-config", "--disable-builtin-skills"}));
  // Nothing set, nothing removed.
  EXPECT_EQ(start["env"], Json({{"KEEP_ME", "1"}, {"ARKCLI_CALLER_NAME", "set"}}));
  // Only the three standard descriptors may reach the CLI. A leaked pipe end would appear here,
  // and could keep the output from ever ending.
  EXPECT_EQ(start["fds"], Json({0, 1, 2}));
  EXPECT_EQ(start["stderr"], "/dev/null");
  // With a group of its own, the CLI and the children that stay in the group can be signalled
  // together without touching the test process.
  EXPECT_EQ(start["own_group"], true);
  const fs::path folder = start["cwd"].get<std::string>();
  // The CLI reports its folder with symbolic links resolved, so the expected parent is resolved as
  // well before comparing.
  EXPECT_EQ(folder.parent_path(), fs::canonical(runtime().path()));
  EXPECT_TRUE(folder.filename().string().starts_with(k_cli_work_folder_prefix));
}

// Keeps two failures apart: no program by a known name, which asks for an installation, and a
// program that was found but could not be started.
TEST_F(CliRunTest, QoderJobAsksToInstallTheCliWhenNoneIsFound) {
  TempDir empty;
  EXPECT_EQ(run_qoder_usage(settings_for(empty.path())).error(), k_qoder_missing);
  // A file that cannot be run is found but does not start.
  testing::write_native(empty / "qodercli");
  EXPECT_EQ(run_qoder_usage(settings_for(empty.path())).error(), k_cli_not_started);
}

}  // namespace
}  // namespace tallyvane::local
