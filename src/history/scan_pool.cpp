/*
 * Runs queued jobs on worker threads and on any thread that waits for results. One mutex guards
 * the queue, the stop flag and the count of sleeping helpers. Workers sleep on m_work until a job
 * or the stop flag appears; helpers sleep on m_progress, which signals both new jobs and finished
 * ones. Jobs always run outside the lock, so they can submit more work themselves.
 */
#include "history/scan_pool.hpp"

#include <algorithm>

namespace tallyvane::history {

ScanPool::ScanPool(unsigned threads) {
  for (unsigned i = 1; i < threads; ++i) m_workers.emplace_back([this] { work(); });
}

ScanPool::~ScanPool() {
  {
    std::lock_guard lock(m_mutex);
    // Set under the lock, so a worker that has just found nothing to do cannot miss the wake-up
    // and sleep on while clear() joins it.
    m_stopping = true;
    m_jobs.clear();
  }
  m_work.notify_all();
  m_workers.clear();
}

void ScanPool::submit(std::vector<std::function<void()>> jobs) {
  if (jobs.empty()) return;
  {
    std::lock_guard lock(m_mutex);
    // All or none: no worker takes a job while the lock is held.
    std::size_t before = m_jobs.size();
    try {
      for (auto& job : jobs) m_jobs.push_back(std::move(job));
    } catch (...) {
      m_jobs.erase(m_jobs.begin() + static_cast<std::ptrdiff_t>(before), m_jobs.end());
      throw;
    }
  }
  m_work.notify_all();
  // Sleeping helpers run jobs too, so they must hear of new work as well as the workers.
  m_progress.notify_all();
}

bool ScanPool::run_one() {
  std::function<void()> job;
  {
    std::lock_guard lock(m_mutex);
    if (m_jobs.empty()) return false;
    job = std::move(m_jobs.front());
    m_jobs.pop_front();
  }
  job();
  finished_one();
  return true;
}

void ScanPool::finished_one() {
  // A helper tests ready() and goes to sleep under this same mutex. Locking after the job has
  // ended therefore means the helper either saw the job's effect or is already counted and gets
  // notified.
  std::lock_guard lock(m_mutex);
  if (m_helpers_waiting > 0) m_progress.notify_all();
}

void ScanPool::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(m_mutex);
      m_work.wait(lock, [&] { return m_stopping || !m_jobs.empty(); });
      if (m_stopping) return;
      job = std::move(m_jobs.front());
      m_jobs.pop_front();
    }
    job();
    finished_one();
  }
}

void ScanPool::for_each(std::size_t count, const std::function<void(std::size_t)>& body) {
  if (count == 0) return;
  // A few chunks per thread: enough to even out, few enough to keep the queue quiet.
  std::size_t chunks = std::min<std::size_t>(count, 4 * static_cast<std::size_t>(threads()));
  std::atomic<std::size_t> left = chunks;
  std::exception_ptr failure;
  std::mutex failure_mutex;
  std::vector<std::function<void()>> jobs;
  jobs.reserve(chunks);
  for (std::size_t c = 0; c < chunks; ++c) {
    // Neighbouring chunks share a bound, so no index is skipped or repeated: 10 items in 4 chunks
    // give 0-2, 2-5, 5-7 and 7-10, ends excluded.
    std::size_t begin = count * c / chunks;
    std::size_t end = count * (c + 1) / chunks;
    jobs.emplace_back([&, begin, end] {
      try {
        for (std::size_t i = begin; i < end; ++i) body(i);
      } catch (...) {
        std::lock_guard lock(failure_mutex);
        if (!failure) failure = std::current_exception();
      }
      // Must stay the chunk's last step: at zero the caller may return, and the locals captured by
      // reference are gone.
      left.fetch_sub(1);
    });
  }
  submit(std::move(jobs));
  help_until([&] { return left.load() == 0; });
  if (failure) std::rethrow_exception(failure);
}

}  // namespace tallyvane::history
