#pragma once
// The application as the desktop shell runs it: the setup that builds the panel window, the
// answer to a second start, window events and the routing of page calls. Start-up (run), the
// setup hook and the command dispatcher grow out of this.
#include <memory>
#include <optional>
#include <string_view>

#include "app/self_test.hpp"
#include "platform/shell.hpp"
#include "util/task_pool.hpp"

namespace tallyvane::app {

inline constexpr std::string_view k_panel_label = "quick";

struct ShellAppOptions {
  bool with_icon = true;  // false only in the self-test of the missing-icon failure
  std::optional<SelfTestOptions> self_test;
};

platform::ShellHooks shell_app_hooks(ShellAppOptions options);

// The answer to a page call: the diagnostics command (on the pool, as task commands run), and
// "`{name}` is not available in this build." for every name that has no handler yet.
void answer_page_call(util::TaskPool& pool, platform::Invocation invocation);

// Writes the start-failure message to standard error, shows it in a blocking dialog and quits
// with exit code 1.
void report_startup_failure(platform::Shell& shell, std::string_view error);

}  // namespace tallyvane::app
