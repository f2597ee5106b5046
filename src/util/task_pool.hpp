#pragma once
// The worker pool that task commands run on.
//
// Threads are started on demand, one per task that finds no idle worker, up to `max_threads`;
// past that, tasks queue in submission order. Idle workers retire after `idle_timeout`, so an
// idle program holds no pool threads.
//
// The rule that keeps it free of deadlocks: a task may block on anything that makes progress
// without this pool's queue: the main thread (which never waits for the pool), locks held by
// tasks that are already running, child processes, the network, timers. A task must not wait for
// a task it queued itself. The limit is generous (64) so that many tasks blocked at once on the
// main thread or on each other's locks still leave threads for the ones that can run.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

namespace tallyvane::util {

class TaskPool {
 public:
  struct Limits {
    std::size_t max_threads = 64;
    std::chrono::milliseconds idle_timeout{30'000};
  };

  TaskPool();
  // `quitting` is requested when shutdown begins; tasks hand its token to what they wait on.
  explicit TaskPool(Limits limits, std::stop_source quitting = {});
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;
  // Shuts down (see shutdown).
  ~TaskPool();

  // Queues a task; false once shutdown has begun (the task is then dropped unrun). Any thread.
  bool submit(std::function<void()> task);

  // Requests the stop token, stops taking tasks, drops the ones that have not started and waits
  // for the running ones. Dropped tasks are destroyed without running, so whatever they own (a
  // reply path) is released. Must not be called from a task of this pool.
  void shutdown();

  // The same, but waits at most `bound` for the running tasks. False when some still run then:
  // they keep their threads, which a later shutdown (the destructor's) still waits for.
  bool shutdown_within(std::chrono::milliseconds bound);

  // Requested once shutdown begins.
  std::stop_token stop_token() const { return m_quitting.get_token(); }

  bool accepting() const;
  std::size_t thread_count() const;

 private:
  void work(std::size_t id);
  void join_retired(std::unique_lock<std::mutex>& lock);

  bool stop(std::optional<std::chrono::milliseconds> bound);

  const Limits m_limits;
  std::stop_source m_quitting;
  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  std::condition_variable m_task_finished;
  std::size_t m_running = 0;
  std::deque<std::function<void()>> m_queue;
  std::map<std::size_t, std::thread> m_threads;
  std::vector<std::size_t> m_retired;
  std::size_t m_next_id = 0;
  std::size_t m_idle = 0;
  bool m_stopping = false;
};

}  // namespace tallyvane::util
