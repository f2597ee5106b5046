#pragma once
// The command dispatcher: the page's calls by name, the commands answered at once on the main
// thread, and the hand-over of the others to the task pool.
#include <string>
#include <string_view>

#include "app/app_services.hpp"
#include "app/app_states.hpp"
#include "app/command_arguments.hpp"
#include "app/command_table.hpp"
#include "platform/bridge.hpp"
#include "platform/shell.hpp"
#include "util/task_pool.hpp"

namespace tallyvane::app {

// What the dispatcher and the handlers reach. Every part outlives the pool's tasks.
struct DispatchContext {
  platform::Shell& shell;
  AppStates& states;
  const AppServices& services;
  util::TaskPool& pool;
};

// Main thread. True when the name is one of the 30 commands: the call has then been answered, or
// moved into a pool task that answers it. False leaves the call untouched to the caller.
bool dispatch_command(const DispatchContext& context, platform::Invocation& call);

// What the shell answers for a name that no command has.
std::string command_not_found(std::string_view name);

// The rejection of a command whose handler this build does not have yet.
platform::CommandResult not_available(std::string_view name);

// Runs one task command's handler, arguments bound in the task (pool thread).
platform::CommandResult run_task_command(const DispatchContext& context, Command command,
                                         const platform::Invocation& call);

}  // namespace tallyvane::app
