#pragma once
// When the program looks for a new version of itself and what it shows: a check in the
// background about once a day, an immediate one when the user picks the tray menu's update
// item, the offer of a newer release and the dialogs of the outcomes, in the language the page
// set last. Two checks never run at once.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/process_flags.hpp"
#include "app/updater.hpp"
#include "platform/shell.hpp"
#include "util/clock.hpp"

namespace tallyvane::app {

inline constexpr std::chrono::seconds k_first_update_check_delay{30};
inline constexpr std::chrono::seconds k_update_retry_interval{900};
inline constexpr std::int64_t k_update_check_interval_ms = 86'400'000;  // 24 hours

// Blocking dialogs shown for the checking thread, which waits until the user closed them.
struct UpdateDialogs {
  std::function<void(const platform::MessageDialog&)> show;
  std::function<bool(const platform::QuestionDialog&)> ask;  // true: accepted
};

// What one check needs. Every part outlives the checks that use it.
struct UpdateCheckContext {
  ProcessFlags& flags;
  // The updater made from the configuration, once per check.
  std::function<std::expected<Updater, std::string>()> build_updater;
  UpdateDialogs dialogs;
  // Asks the application to restart into the installed executable. In the program this ends
  // the process; should it return, the check ends as if the offer had been declined.
  std::function<void(const std::filesystem::path& executable)> restart;
  std::function<void(std::string_view line)> write_error_line;  // standard error, line feed added
};

// One check with its dialogs. False when another check was running or the check failed; true
// when the updater answered (whether or not a release was found, accepted or installed).
bool check_for_updates(const UpdateCheckContext& context, bool interactive);

// The background schedule: the first check 30 s after the start, then one attempt every 900 s,
// of which only those 24 h or more after the last successful check run (a clock set back before
// it runs one too). `sleep` returns false once the program ends, which ends the loop.
struct UpdateLoop {
  std::function<bool(std::chrono::seconds)> sleep;
  std::function<std::int64_t()> now_ms;  // wall clock, Unix milliseconds
  std::function<bool()> check;           // check_for_updates, not interactive
};
void update_check_loop(const UpdateLoop& loop);

// The dialogs of a shell, shown on its main thread while the calling thread waits.
UpdateDialogs shell_update_dialogs(platform::Shell& shell);

// The background thread and the threads of the tray item. Nobody waits for them while the
// program runs; stop() ends the background loop at its next pause and waits for every thread,
// which the program does once the main loop has ended (dialogs then no longer show).
class UpdateChecker {
 public:
  explicit UpdateChecker(UpdateCheckContext context, util::Clock clock = {});
  UpdateChecker(const UpdateChecker&) = delete;
  UpdateChecker& operator=(const UpdateChecker&) = delete;
  ~UpdateChecker() { stop(); }

  // Starts the background thread; the error is the system's reason.
  std::expected<void, std::string> start_background();
  // The tray item: marks the check as requested and runs one interactive check on a new thread.
  void check_now();
  void stop();

 private:
  bool sleep(std::chrono::seconds duration);

  UpdateCheckContext m_context;
  util::Clock m_clock;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_stopping = false;
  std::thread m_background;
  struct Interactive {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Interactive> m_interactive;  // joined once done, at the next pick or at stop
};

}  // namespace tallyvane::app
