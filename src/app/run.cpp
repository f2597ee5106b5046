/*
 * Takes the process from start to exit: run builds the context, makes the application, and runs
 * the shell with hooks that all work on that one application. When the loop ends,
 * end_work_in_flight records whether tasks were left running, and run then decides between
 * restart, immediate exit and normal return.
 */
#include "app/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/app_context.hpp"
#include "app/setup.hpp"
#include "app/shell_app.hpp"
#include "app/shell_events.hpp"
#include "app/updater_gate.hpp"
#include "config/product_info.hpp"
#include "util/process.hpp"
#include "util/stack_thread.hpp"

namespace tallyvane::app {

std::shared_ptr<Application> make_application(AppServices services, ShellAppOptions options,
                                              std::optional<config::UpdaterSettings> updater) {
  auto app = std::make_shared<Application>(std::move(services), std::move(options), std::move(updater));
  // The parameter `services` has been moved from, so the environment is read from the application.
  const platform::Environment& environment = app->services.environment;
  std::optional<std::filesystem::path> data_folder;
  if (auto local = platform::local_data_folder(environment)) data_folder = *local / config::product::k_identifier;
  app->states.history.use_extract_folder(history::prepare_extract_folder(data_folder));
  // Holds its own copy of the environment and looks the folder up at each call.
  app->states.credentials.local_data_folder = [environment] { return platform::local_data_folder(environment); };
  app->states.credentials.protection = app->services.protection;
  return app;
}

// The hooks that capture the shared pointer keep the application alive for as long as the shell
// holds them.
platform::ShellHooks application_hooks(std::shared_ptr<Application> app) {
  platform::ShellHooks hooks;
  hooks.setup = [app](platform::Shell& shell) {
    if (app->options.self_test) {
      // Created before setup_app, which therefore finds the self-test in place.
      app->self_test = std::make_shared<SelfTest>(shell, std::string(k_panel_label), *app->options.self_test);
    }
    return setup_app(shell, *app);
  };
  hooks.start_failed = report_startup_failure;
  hooks.second_instance = [app](platform::Shell& shell) { on_second_instance(shell, *app); };
  hooks.invoke = [app](platform::Shell& shell, platform::Invocation invocation) {
    answer_page_call(app->dispatch_context(shell), std::move(invocation), app->options.test_commands);
  };
  hooks.window_event = [app](platform::Shell& shell, platform::WebWindow& window, platform::WindowEvent event) {
    handle_window_event(shell, *app, window, event);
  };
  hooks.stopped = [app](platform::Shell&) { end_work_in_flight(*app); };
  return hooks;
}

// The stop request and the end of the child processes come before the wait, since a task blocked
// on either would otherwise use up the grace period.
void end_work_in_flight(Application& app) {
  app.quitting.request_stop();
  util::end_child_processes();
  app.work_abandoned = !app.pool.shutdown_within(k_quit_grace);
  if (app.updates) app.updates->stop();
}

int run(RunOptions options) {
  // Descendants of the provider tools that leave their group and outlive their parent come back to
  // this process, so that a child's stop and the quit still end them.
  if (!util::become_child_subreaper()) {
    std::fputs("Tallyvane: could not become the subreaper of its children\n", stderr);
  }
  std::optional<AppContext> context;
  // Only `finished` goes past the switch; the use of context->plugins below relies on the other
  // outcomes returning.
  switch (util::run_on_thread_with_stack(k_context_stack_bytes, "context-build", [&] { context = build_context(); })) {
    case util::ThreadOutcome::finished: break;
    case util::ThreadOutcome::not_started:
      std::fputs("Tallyvane: unable to create thread with 8MiB stack\n", stderr);
      return k_exit_internal_error;
    case util::ThreadOutcome::failed:
      std::fputs("Tallyvane: the generated context failed during creation\n", stderr);
      return k_exit_internal_error;
  }
  auto app = make_application(std::move(options.services), std::move(options.app), configured_updater(context->plugins));
  const int exit_code = options.run_shell(application_hooks(app));
  const auto restart = app->restart_into.with([](const auto& executable) { return executable; });
  // Comes before the test for abandoned work, so an installed update restarts even then. The code
  // below runs only without a restart or after a failed one.
  if (restart && options.restart) options.restart(*restart);
  if (app->work_abandoned) {
    // A task did not end in time. Its thread may still use what the application owns, so the
    // process ends here, without tearing anything down under it.
    std::fputs("Tallyvane: work still running at quit was left unfinished.\n", stderr);
    // _Exit runs no destructors or exit handlers and may not flush the streams, so they are
    // flushed first.
    std::fflush(nullptr);
    std::_Exit(exit_code);
  }
  return exit_code;
}

}  // namespace tallyvane::app
