#include "app/shell_app.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "support/fake_shell.hpp"

namespace tallyvane::app {
namespace {

class RecordingSink final : public platform::ChannelSink {
 public:
  void deliver(const std::string& id, std::uint64_t index, std::optional<std::string> message) override {
    std::lock_guard lock(mutex);
    seen.push_back(id + " " + std::to_string(index) + " " + message.value_or("end"));
  }
  std::mutex mutex;
  std::vector<std::string> seen;
};

struct Call {
  std::future<std::string> envelope;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
};

struct Context {
  testing::FakeShell shell;
  AppStates states;
  AppServices services;
  util::TaskPool pool;
  DispatchContext dispatch{shell, states, services, pool};
};

Call call(Context& context, std::string command, nlohmann::json args, TestCommands test_commands = TestCommands::on) {
  Call result;
  auto promise = std::make_shared<std::promise<std::string>>();
  result.envelope = promise->get_future();
  platform::Reply reply(
      [promise](platform::CommandResult answer) { promise->set_value(platform::reply_envelope(answer)); });
  answer_page_call(context.dispatch,
                   platform::Invocation{std::move(command), std::move(args), "quick", std::move(reply), result.sink},
                   test_commands);
  return result;
}

TEST(PageCalls, EchoRunsOnThePoolAndPostsItsChannelBeforeReplying) {
  Context context;
  Call echo = call(context, "diagnostics_echo", {{"text", "hi"}, {"channel", "ch-1"}});
  EXPECT_EQ(echo.envelope.get(), R"({"ok":true,"value":{"channel":"ch-1","text":"hi"}})");
  std::lock_guard lock(echo.sink->mutex);
  EXPECT_EQ(echo.sink->seen, (std::vector<std::string>{R"(ch-1 0 {"channel":"ch-1","text":"hi"})",
                                                       R"(ch-1 1 {"channel":"ch-1","text":"hi"})",
                                                       R"(ch-1 2 {"channel":"ch-1","text":"hi"})", "ch-1 3 end"}));
}

constexpr const char* k_bad_delay =
    R"({"ok":false,"error":"The delay of `diagnostics_echo` is not a number of milliseconds up to 120000."})";

// The bridge's tests need answers that come late; a quit does not wait for them.
TEST(PageCalls, EchoAnswersAfterItsDelayOrAtOnceWhenThePoolStops) {
  Context context;
  const auto started = std::chrono::steady_clock::now();
  Call late = call(context, "diagnostics_echo", {{"delayMs", 300}});
  EXPECT_EQ(late.envelope.get(), R"({"ok":true,"value":{"delayMs":300}})");
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));

  // The shutdown waits for the running echo, which gives up its wait at once.
  Call held = call(context, "diagnostics_echo", {{"delayMs", 120'000}});
  // The pool takes tasks in order: once a task queued after the echo runs, the echo has started.
  std::promise<void> behind;
  ASSERT_TRUE(context.pool.submit([&behind] { behind.set_value(); }));
  behind.get_future().wait();
  const auto stopping = std::chrono::steady_clock::now();
  context.pool.shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(60));
  EXPECT_EQ(held.envelope.get(), R"({"ok":true,"value":{"delayMs":120000}})");
}

TEST(PageCalls, RefusesBadChannelsUnknownNamesAndCommandsWithoutTheirState) {
  Context context;
  struct Case {
    std::string command;
    nlohmann::json args;
    std::string envelope;
  };
  const Case cases[] = {
      {"diagnostics_echo", {{"channel", 5}},
       R"({"ok":false,"error":"The channel of `diagnostics_echo` is not a channel id."})"},
      {"diagnostics_echo", {{"channel", "no spaces"}},
       R"({"ok":false,"error":"The channel of `diagnostics_echo` is not a channel id."})"},
      // No setup hook ran here, so the additional providers' state was never registered.
      {"refresh_additional_provider", nlohmann::json::object(),
       R"({"ok":false,"error":"state not managed for field `service` on command `refresh_additional_provider`"})"},
      {"Diagnostics_echo", nlohmann::json::object(), R"({"ok":false,"error":"Command Diagnostics_echo not found"})"},
      {"diagnostics_echo", {{"delayMs", -1}}, k_bad_delay},
      {"diagnostics_echo", {{"delayMs", 1.5}}, k_bad_delay},
      {"diagnostics_echo", {{"delayMs", "5"}}, k_bad_delay},
      {"diagnostics_echo", {{"delayMs", 120'001}}, k_bad_delay},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(call(context, c.command, c.args).envelope.get(), c.envelope);
  }
}

// The page has 30 commands; the bridge check exists only in builds with test hooks.
TEST(PageCalls, ABuildWithoutTestHooksKnowsNoDiagnosticsCommand) {
  Context context;
  Call echo = call(context, "diagnostics_echo", {{"text", "hi"}, {"channel", "ch-1"}}, TestCommands::off);
  EXPECT_EQ(echo.envelope.get(), R"({"ok":false,"error":"Command diagnostics_echo not found"})");
  std::lock_guard lock(echo.sink->mutex);
  EXPECT_TRUE(echo.sink->seen.empty());
}

}  // namespace
}  // namespace tallyvane::app
