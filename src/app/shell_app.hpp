#pragma once
// How the shell reaches the application: page calls, start failures and the names of its windows.
#include <string_view>

#include "app/dispatch.hpp"
#include "platform/shell.hpp"

namespace tallyvane::app {

inline constexpr std::string_view k_panel_label = "quick";

// Commands beyond the 30 of the table, which only builds with test hooks answer: the bridge
// check diagnostics_echo.
enum class TestCommands { off, on };

// One page call: a command of the table (dispatch_command), the diagnostics command when test
// commands are on, or "Command {name} not found".
void answer_page_call(const DispatchContext& context, platform::Invocation invocation,
                      TestCommands test_commands = TestCommands::off);

// Writes the start-failure message to standard error, shows it in a blocking dialog and quits
// with exit code 1.
void report_startup_failure(platform::Shell& shell, std::string_view error);

}  // namespace tallyvane::app
