#pragma once
// The running application: its states, what it takes from its surroundings, and the pool its
// task commands run on. One lives from start-up to exit; the shell's hooks reach it.
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>

#include "app/app_services.hpp"
#include "app/app_states.hpp"
#include "app/dispatch.hpp"
#include "app/self_test.hpp"
#include "app/shell_app.hpp"
#include "app/update_checker.hpp"
#include "config/updater_settings.hpp"
#include "util/synchronized.hpp"
#include "util/task_pool.hpp"

namespace tallyvane::app {

struct ShellAppOptions {
  bool with_icon = true;  // false only in the self-test of the missing-icon failure
  std::optional<SelfTestOptions> self_test;
  TestCommands test_commands = TestCommands::off;  // on only in builds with test hooks
};

struct Application {
  // With updater settings the updater is on: the setup hook starts the update checker.
  Application(AppServices app_services, ShellAppOptions app_options, std::optional<config::UpdaterSettings> updater)
      : states(quitting.get_token()),
        services(std::move(app_services)),
        options(std::move(app_options)),
        updater_settings(std::move(updater)),
        updater_enabled(updater_settings.has_value()),
        pool(util::TaskPool::Limits{}, quitting) {}
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  DispatchContext dispatch_context(platform::Shell& shell) { return {shell, states, services, pool}; }
  desktop::QuickPanel quick_panel(platform::Shell& shell) { return {shell, states.quick, services.clock}; }

  // Requested when the program quits (the pool's shutdown does it): whatever waits for the page,
  // the network or the main thread gives up.
  std::stop_source quitting;
  AppStates states;
  AppServices services;
  const ShellAppOptions options;
  const std::optional<config::UpdaterSettings> updater_settings;
  const bool updater_enabled;
  std::shared_ptr<SelfTest> self_test;  // builds with test hooks, when asked for
  // The executable to start once the main loop has ended: an installed update.
  util::Synchronized<std::optional<std::filesystem::path>> restart_into;
  // Main thread: tasks still ran when the quit's grace ended (the process then ends at once).
  bool work_abandoned = false;
  // Last, so its tasks have ended before anything they use goes.
  util::TaskPool pool;
  // After the pool: the update threads end first (they use the states and the shell).
  std::unique_ptr<UpdateChecker> updates;
};

}  // namespace tallyvane::app
