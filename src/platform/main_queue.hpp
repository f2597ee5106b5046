#pragma once
// Work handed to the main thread from any thread, run there in the order it was posted.
//
// The platform gives the queue a `wake` function that asks its main loop to call drain() soon
// (GLib: an idle source). Closing the queue at shutdown destroys whatever is still waiting, so
// nothing posted late runs against a torn-down shell, and waiters are released.
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace tallyvane::platform {

class MainQueue {
 public:
  using Task = std::move_only_function<void()>;

  explicit MainQueue(std::function<void()> wake);
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  // Any thread. False when the queue is closed; the task is then destroyed unrun.
  bool post(Task task);

  // Any thread but the main one: posts the task and blocks until it has run (true) or the queue
  // was closed before it could run (false).
  bool run_and_wait(Task task);

  // Main thread: runs what was posted, oldest first, taking one task at a time. Runs at most
  // `k_batch` tasks per call and wakes again for the rest, so a flood of posts cannot starve the
  // main loop. A task may run a nested main loop (a modal dialog): the tasks behind it then run
  // in that loop, in order, while it waits.
  void drain();

  // Main thread: refuses further posts and destroys the waiting tasks.
  void close();

  bool closed();

  static constexpr std::size_t k_batch = 256;

 private:
  std::function<void()> m_wake;
  std::mutex m_mutex;
  std::deque<Task> m_tasks;
  bool m_wake_pending = false;
  bool m_closed = false;
};

}  // namespace tallyvane::platform
