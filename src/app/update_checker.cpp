/*
 * Runs update checks one at a time and shows their outcome, for a background schedule and for the
 * tray item. Both end in check_for_updates, which takes the running flag, lets run_check ask the
 * updater and show the dialogs, then clears the request and running flags. A pick during a check
 * leaves its request in a flag, which that check reads once it has a result. UpdateChecker owns
 * the threads; its mutex guards the stop mark and the list of interactive threads, and stop()
 * wakes the sleeping loop before joining.
 */
#include "app/update_checker.hpp"

#include <optional>
#include <system_error>

#include "desktop/native_texts.hpp"

namespace tallyvane::app {
namespace {

void show(const UpdateCheckContext& context, std::string_view title, std::string text, platform::DialogKind kind) {
  context.dialogs.show(platform::MessageDialog{std::string(title), std::move(text), kind});
}

// The check itself, between taking and clearing the running flag.
bool run_check(const UpdateCheckContext& context, bool interactive) {
  auto updater = context.build_updater();
  // Starts as "no update"; a failed build of the updater replaces it with an error and so takes
  // the same path as a failed check. Past the `!found` branch the updater therefore exists.
  std::expected<std::optional<AvailableUpdate>, std::string> found = std::optional<AvailableUpdate>();
  if (updater) {
    found = updater->check();
  } else {
    found = std::unexpected(updater.error());
  }
  // A pick of the tray item while this check ran asks for its outcome too.
  const bool report = interactive || context.flags.update_check_requested.load() != 0;
  // Fetched after the check, so a language set while it ran already applies.
  const desktop::LocalizedTexts& texts = context.flags.texts();

  if (!found) {
    if (report) {
      const desktop::Placeholder error[] = {{"error", found.error()}};
      show(context, texts.check_failed_title, desktop::fill_placeholders(texts.check_failed_body, error),
           platform::DialogKind::error);
    } else {
      context.write_error_line("Automatic update check failed: " + found.error());
    }
    return false;
  }
  if (!*found) {
    if (report) {
      const desktop::Placeholder version[] = {{"version", updater->running_version()}};
      show(context, texts.up_to_date_title, desktop::fill_placeholders(texts.up_to_date_body, version),
           platform::DialogKind::info);
    }
    return true;
  }

  // A newer release is offered even when nobody asked.
  const AvailableUpdate& update = **found;
  const desktop::Placeholder versions[] = {{"new", update.version}, {"current", updater->running_version()}};
  platform::QuestionDialog offer{std::string(texts.update_title),
                                 desktop::fill_placeholders(texts.update_body, versions),
                                 platform::DialogKind::info, std::string(texts.install_button),
                                 std::string(texts.later_button)};
  // Declining counts as a successful check, as does a failed install below, so the background loop
  // waits the full interval before offering again.
  if (!context.dialogs.ask(offer)) return true;
  if (auto installed = updater->download_and_install(update); !installed) {
    const desktop::Placeholder error[] = {{"error", installed.error()}};
    show(context, texts.install_failed_title, desktop::fill_placeholders(texts.install_failed_body, error),
         platform::DialogKind::error);
    return true;
  }
  context.restart(updater->executable());
  return true;
}

}  // namespace

bool check_for_updates(const UpdateCheckContext& context, bool interactive) {
  if (context.flags.update_check_running.exchange(1) != 0) return false;
  const bool result = run_check(context, interactive);
  // Cleared while the running flag is still held; the other way round, this write could wipe a
  // request made during the next check.
  context.flags.update_check_requested.exchange(0);
  context.flags.update_check_running.exchange(0);
  return result;
}

void update_check_loop(const UpdateLoop& loop) {
  if (!loop.sleep(k_first_update_check_delay)) return;
  std::optional<std::int64_t> last_success;
  while (true) {
    const std::int64_t now = loop.now_ms();
    // With a success at 0, an attempt at 86,399,999 ms is skipped and one at 86,400,000 ms runs.
    const bool recent = last_success && now >= *last_success && now - *last_success < k_update_check_interval_ms;
    if (!recent && loop.check()) last_success = loop.now_ms();
    if (!loop.sleep(k_update_retry_interval)) return;
  }
}

UpdateDialogs shell_update_dialogs(platform::Shell& shell) {
  UpdateDialogs dialogs;
  dialogs.show = [&shell](const platform::MessageDialog& dialog) {
    // The wait keeps the captured references valid while the main thread uses them.
    shell.run_on_main_and_wait([&] { shell.show_message_dialog(dialog); });
  };
  dialogs.ask = [&shell](const platform::QuestionDialog& dialog) {
    bool accepted = false;  // a shell that shut down first answers no
    shell.run_on_main_and_wait([&] { accepted = shell.ask_question(dialog); });
    return accepted;
  };
  return dialogs;
}

UpdateChecker::UpdateChecker(UpdateCheckContext context, util::Clock clock)
    : m_context(std::move(context)), m_clock(std::move(clock)) {}

std::expected<void, std::string> UpdateChecker::start_background() {
  try {
    m_background = std::thread([this] {
      update_check_loop({[this](std::chrono::seconds duration) { return sleep(duration); }, m_clock.unix_ms,
                         [this] { return check_for_updates(m_context, false); }});
    });
  } catch (const std::system_error& error) {
    return std::unexpected(std::string(error.what()));
  }
  return {};
}

void UpdateChecker::check_now() {
  std::lock_guard lock(m_mutex);
  if (m_stopping) return;
  // Joins only threads that have marked themselves done, so a pick does not wait for a check still
  // in progress.
  std::erase_if(m_interactive, [](Interactive& entry) {
    if (!entry.done->load()) return false;
    entry.thread.join();
    return true;
  });
  // Set before the thread starts, so a check already running can see it.
  m_context.flags.update_check_requested.exchange(1);
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    m_interactive.push_back({std::thread([this, done] {
                               check_for_updates(m_context, true);
                               done->store(true);
                             }),
                             done});
  } catch (const std::system_error&) {
    // No thread, no check: the request must not make a later background check speak up.
    m_context.flags.update_check_requested.exchange(0);
  }
}

void UpdateChecker::stop() {
  std::vector<Interactive> interactive;
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
    // Moved out so that the joins happen without the mutex: the background thread needs it to
    // leave sleep(), and joining under it would deadlock.
    interactive = std::move(m_interactive);
  }
  m_wake.notify_all();
  // False when the background was never started, or when the destructor calls stop() again.
  if (m_background.joinable()) m_background.join();
  for (auto& entry : interactive) entry.thread.join();
}

bool UpdateChecker::sleep(std::chrono::seconds duration) {
  std::unique_lock lock(m_mutex);
  // The stop mark is tested before waiting too, so a stop that came first ends the pause at once.
  return !m_wake.wait_for(lock, duration, [this] { return m_stopping; });
}

}  // namespace tallyvane::app
