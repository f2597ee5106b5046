/*
 * Routes a page call to the command table first, then to the echo command if test commands are on,
 * and otherwise rejects it as not found. The echo checks its arguments at once and rejects bad
 * ones directly; a valid call moves to the task pool, which waits if asked and then replies. Start
 * failures are reported here too.
 */
#include "app/shell_app.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stop_token>

#include "app/diagnostics.hpp"
#include "app/startup_failure.hpp"

namespace tallyvane::app {
namespace {

constexpr std::int64_t k_max_echo_delay_ms = 120'000;

// Waits `delay`, or less when the program quits first.
void wait_unless_quitting(std::chrono::milliseconds delay, std::stop_token quitting) {
  // Nothing notifies this local condition variable: only the timeout or the stop token ends the
  // wait, and the false predicate sends spurious wake-ups back to sleep.
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  woken.wait_for(lock, quitting, delay, [] { return false; });
}

void answer_diagnostics_echo(util::TaskPool& pool, platform::Invocation invocation) {
  // A late answer for the bridge's tests: the echo waits this long on the pool first.
  std::chrono::milliseconds delay{0};
  if (auto value = invocation.args.find("delayMs"); value != invocation.args.end()) {
    // The type is checked before the value is read, since get throws on a string. 0 and 120000
    // pass; -1, 1.5 and 120001 are rejected.
    if (!value->is_number_integer() || value->get<std::int64_t>() < 0 ||
        value->get<std::int64_t>() > k_max_echo_delay_ms) {
      invocation.reply.send(
          platform::reject("The delay of `diagnostics_echo` is not a number of milliseconds up to 120000."));
      return;
    }
    delay = std::chrono::milliseconds(value->get<std::int64_t>());
  }
  std::optional<platform::Channel> channel;
  if (auto value = invocation.args.find("channel"); value != invocation.args.end()) {
    if (value->is_string()) channel = invocation.channel(value->get_ref<const std::string&>());
    // A value that is no string and an id that yields no channel end in the same rejection;
    // leaving the member out is allowed.
    if (!channel) {
      invocation.reply.send(platform::reject("The channel of `diagnostics_echo` is not a channel id."));
      return;
    }
  }
  // Answered from a pool thread, as task commands are: the reply and the channel messages
  // travel back to the main thread.
  pool.submit([invocation = std::make_shared<platform::Invocation>(std::move(invocation)), channel = std::move(channel),
               delay, quitting = pool.stop_token()]() mutable {
    // A stop cuts the wait short but does not skip the reply below.
    if (delay.count() > 0) wait_unless_quitting(delay, quitting);
    invocation->reply.send(diagnostics_echo(invocation->args, channel));
  });
}

}  // namespace

void answer_page_call(const DispatchContext& context, platform::Invocation invocation, TestCommands test_commands) {
  // Passed without a move, because on false the invocation is still needed below.
  if (dispatch_command(context, invocation)) return;
  if (test_commands == TestCommands::on && invocation.command == k_diagnostics_echo) {
    return answer_diagnostics_echo(context.pool, std::move(invocation));
  }
  invocation.reply.send(platform::reject(command_not_found(invocation.command)));
}

void report_startup_failure(platform::Shell& shell, std::string_view error) {
  std::string message = startup_failure_message(error);
  // Written before the dialog, which blocks until it is dismissed.
  std::fprintf(stderr, "%s\n", message.c_str());
  shell.show_message_dialog({std::string(k_startup_failure_title), message, platform::DialogKind::error});
  shell.quit(1);
}

}  // namespace tallyvane::app
