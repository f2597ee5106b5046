#pragma once
// How the shell reaches the application: page calls, start failures and the names of its windows.
#include <string_view>

#include "app/dispatch.hpp"
#include "platform/shell.hpp"

namespace tallyvane::app {

inline constexpr std::string_view k_panel_label = "quick";

// One page call: a command of the table (dispatch_command), the diagnostics command, or
// "Command {name} not found".
void answer_page_call(const DispatchContext& context, platform::Invocation invocation);

// Writes the start-failure message to standard error, shows it in a blocking dialog and quits
// with exit code 1.
void report_startup_failure(platform::Shell& shell, std::string_view error);

}  // namespace tallyvane::app
