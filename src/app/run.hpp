#pragma once
// Start-up: the configuration read on a thread of its own, the updater decided, the states that
// exist before any window registered, the hooks handed to the shell, and the shell's event loop.
#include <chrono>
#include <functional>
#include <memory>

#include "app/application.hpp"
#include "platform/shell.hpp"

namespace tallyvane::app {

inline constexpr int k_exit_internal_error = 101;
inline constexpr std::size_t k_context_stack_bytes = 8 * 1024 * 1024;
// How long tasks still running at quit may take to return once told to stop.
inline constexpr std::chrono::milliseconds k_quit_grace{1500};

struct RunOptions {
  ShellAppOptions app;
  AppServices services;
  // Runs the desktop shell with these hooks until it quits; returns the exit code.
  std::function<int(platform::ShellHooks)> run_shell;
  // Replaces the process with the executable an update installed; returns only on failure.
  std::function<void(const std::filesystem::path& executable)> restart;
};

// Returns the process's exit code: 0 after a quit, 1 after a failed start, 101 when the
// configuration could not be read. After an update was installed it restarts instead.
int run(RunOptions options);

// The application with the states start-up registers before the setup hook: the history
// extract folder prepared (none when it is unknown, a link, or cannot be made) and the credential
// store over the user's data folder.
std::shared_ptr<Application> make_application(AppServices services, ShellAppOptions options,
                                              std::optional<config::UpdaterSettings> updater);

// What the shell calls: the setup hook, start failures, second starts, page calls, window
// events, and the end of the loop (end_work_in_flight, while the shell still stands).
platform::ShellHooks application_hooks(std::shared_ptr<Application> app);

// The program quits (tray, quit_app, SIGTERM): tells every wait to give up (a connection change
// counts as declined, transfers end), kills the children with their groups, and gives the tasks
// k_quit_grace to return; whether some did not is kept in `work_abandoned`.
void end_work_in_flight(Application& app);

}  // namespace tallyvane::app
