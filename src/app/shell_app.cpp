#include "app/shell_app.hpp"

#include <cstdio>
#include <memory>

#include "app/diagnostics.hpp"
#include "app/startup_failure.hpp"

namespace tallyvane::app {
namespace {

void answer_diagnostics_echo(util::TaskPool& pool, platform::Invocation invocation) {
  std::optional<platform::Channel> channel;
  if (auto value = invocation.args.find("channel"); value != invocation.args.end()) {
    if (value->is_string()) channel = invocation.channel(value->get_ref<const std::string&>());
    if (!channel) {
      invocation.reply.send(platform::reject("The channel of `diagnostics_echo` is not a channel id."));
      return;
    }
  }
  // Answered from a pool thread, as task commands are: the reply and the channel messages
  // travel back to the main thread.
  pool.submit([invocation = std::make_shared<platform::Invocation>(std::move(invocation)),
               channel = std::move(channel)]() mutable {
    invocation->reply.send(diagnostics_echo(invocation->args, channel));
  });
}

}  // namespace

void answer_page_call(const DispatchContext& context, platform::Invocation invocation, TestCommands test_commands) {
  if (dispatch_command(context, invocation)) return;
  if (test_commands == TestCommands::on && invocation.command == k_diagnostics_echo) {
    return answer_diagnostics_echo(context.pool, std::move(invocation));
  }
  invocation.reply.send(platform::reject(command_not_found(invocation.command)));
}

void report_startup_failure(platform::Shell& shell, std::string_view error) {
  std::string message = startup_failure_message(error);
  std::fprintf(stderr, "%s\n", message.c_str());
  shell.show_message_dialog({std::string(k_startup_failure_title), message, platform::DialogKind::error});
  shell.quit(1);
}

}  // namespace tallyvane::app
