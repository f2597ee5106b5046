#pragma once
// Work handed to the main thread from any thread, run there in the order it was posted.
//
// The platform gives the queue a `wake` function that asks its main loop to call drain() soon
// (GLib: an idle source). Closing the queue at shutdown destroys whatever is still waiting, so
// nothing posted late runs against a torn-down shell, and waiters are released. A task is work
// for the main thread and may own what only that thread may release: one refused after the close
// is never destroyed on the thread that posted it, but handed back to the main thread.
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace tallyvane::platform {

class MainQueue {
 public:
  using Task = std::move_only_function<void()>;

  explicit MainQueue(std::function<void()> wake);
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;
  // Destroys the tasks refused since the last release_refused(), on whichever thread lets go of
  // the queue last (the shell's own release is the main thread's).
  ~MainQueue();

  // Any thread. False when the queue is closed; the task is then dropped unrun: destroyed at once
  // on the main thread, kept for release_refused() on any other.
  bool post(Task task);

  // Any thread but the main one: posts the task and blocks until it has run (true) or the queue
  // was closed before it could run (false).
  bool run_and_wait(Task task);

  // Main thread: runs what was posted, oldest first, taking one task at a time. Runs at most
  // `k_batch` tasks per call and wakes again for the rest, so a flood of posts cannot starve the
  // main loop. A task may run a nested main loop (a modal dialog): the tasks behind it then run
  // in that loop, in order, while it waits.
  void drain();

  // Main thread: refuses further posts and destroys the waiting tasks. The calling thread is the
  // main thread from then on: refused tasks are destroyed there.
  void close();

  // Main thread, after close(): destroys the tasks other threads posted after the close.
  void release_refused();

  bool closed();

  static constexpr std::size_t k_batch = 256;

 private:
  std::function<void()> m_wake;
  std::mutex m_mutex;
  std::deque<Task> m_tasks;
  std::deque<Task> m_refused;  // posted by other threads after the close
  std::optional<std::thread::id> m_closed_on;
  bool m_wake_pending = false;
};

}  // namespace tallyvane::platform
