#pragma once
// The threads of one history scan. The scanning thread counts as one of them: while it waits for
// results it runs queued jobs itself, so a pool of N threads starts N - 1 workers.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tallyvane::history {

class ScanPool {
 public:
  explicit ScanPool(unsigned threads);
  ScanPool(const ScanPool&) = delete;
  ScanPool& operator=(const ScanPool&) = delete;
  // Drops the jobs that have not started and joins the workers.
  ~ScanPool();

  unsigned threads() const { return static_cast<unsigned>(m_workers.size()) + 1; }

  // Jobs run in the order given. A job must not throw. Queues all of them or, when that fails,
  // none.
  void submit(std::vector<std::function<void()>> jobs);

  // Runs queued jobs on this thread until `ready()` holds, and sleeps while there is nothing to
  // run. `ready` is asked again after every job that ends, wherever it ran.
  template <class Ready>
  void help_until(Ready&& ready) {
    while (!ready()) {
      if (run_one()) continue;
      std::unique_lock lock(m_mutex);
      ++m_helpers_waiting;
      m_progress.wait(lock, [&] { return !m_jobs.empty() || ready(); });
      --m_helpers_waiting;
    }
  }

  // Calls `body(i)` for every i below `count`, spread over the threads; returns when all ran.
  // An exception of a body is thrown here after the others have finished.
  void for_each(std::size_t count, const std::function<void(std::size_t)>& body);

 private:
  bool run_one();
  void work();
  void finished_one();

  std::mutex m_mutex;
  std::condition_variable m_work;
  std::condition_variable m_progress;
  std::deque<std::function<void()>> m_jobs;
  std::size_t m_helpers_waiting = 0;
  bool m_stopping = false;
  std::vector<std::jthread> m_workers;  // last: joined before the rest goes
};

}  // namespace tallyvane::history
