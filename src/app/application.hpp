#pragma once
// The running application: its states, what it takes from its surroundings, and the pool its
// task commands run on. One lives from start-up to exit; the shell's hooks reach it.
#include <memory>
#include <optional>

#include "app/app_services.hpp"
#include "app/app_states.hpp"
#include "app/dispatch.hpp"
#include "app/self_test.hpp"
#include "util/task_pool.hpp"

namespace tallyvane::app {

struct ShellAppOptions {
  bool with_icon = true;  // false only in the self-test of the missing-icon failure
  std::optional<SelfTestOptions> self_test;
};

struct Application {
  Application(AppServices app_services, ShellAppOptions app_options, bool updater)
      : services(std::move(app_services)), options(std::move(app_options)), updater_enabled(updater) {}
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  DispatchContext dispatch_context(platform::Shell& shell) { return {shell, states, services, pool}; }
  desktop::QuickPanel quick_panel(platform::Shell& shell) { return {shell, states.quick, services.clock}; }

  AppStates states;
  AppServices services;
  const ShellAppOptions options;
  const bool updater_enabled;
  std::shared_ptr<SelfTest> self_test;  // builds with test hooks, when asked for
  // Last, so its tasks have ended before anything they use goes.
  util::TaskPool pool;
};

}  // namespace tallyvane::app
