#include "util/task_pool.hpp"

#include <cstdio>
#include <exception>

namespace tallyvane::util {

TaskPool::TaskPool() : TaskPool(Limits{}) {}

namespace {

TaskPool::Limits at_least_one_thread(TaskPool::Limits limits) {
  if (limits.max_threads == 0) limits.max_threads = 1;
  return limits;
}

}  // namespace

TaskPool::TaskPool(Limits limits, std::stop_source quitting)
    : m_limits(at_least_one_thread(limits)), m_quitting(std::move(quitting)) {}

TaskPool::~TaskPool() { shutdown(); }

bool TaskPool::submit(std::function<void()> task) {
  std::unique_lock lock(m_mutex);
  if (m_stopping) return false;
  join_retired(lock);
  m_queue.push_back(std::move(task));
  // Every queued task that no idle worker will take gets a thread of its own, up to the limit.
  if (m_queue.size() > m_idle && m_threads.size() < m_limits.max_threads) {
    std::size_t id = m_next_id++;
    m_threads.emplace(id, std::thread([this, id] { work(id); }));
  } else {
    m_wake.notify_one();
  }
  return true;
}

void TaskPool::shutdown() { stop(std::nullopt); }

bool TaskPool::shutdown_within(std::chrono::milliseconds bound) { return stop(bound); }

bool TaskPool::stop(std::optional<std::chrono::milliseconds> bound) {
  m_quitting.request_stop();  // first: running tasks give up what they wait for
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
    dropped.swap(m_queue);
    m_wake.notify_all();
  }
  dropped.clear();  // outside the lock: destroying a task may post to other threads
  std::map<std::size_t, std::thread> threads;
  {
    std::unique_lock lock(m_mutex);
    auto finished = [this] { return m_running == 0; };
    if (bound) {
      if (!m_task_finished.wait_for(lock, *bound, finished)) return false;
    } else {
      m_task_finished.wait(lock, finished);
    }
    threads.swap(m_threads);
    m_retired.clear();
  }
  for (auto& [id, thread] : threads) thread.join();
  return true;
}

bool TaskPool::accepting() const {
  std::lock_guard lock(m_mutex);
  return !m_stopping;
}

std::size_t TaskPool::thread_count() const {
  std::lock_guard lock(m_mutex);
  return m_threads.size() - m_retired.size();
}

void TaskPool::join_retired(std::unique_lock<std::mutex>& lock) {
  std::vector<std::thread> finished;
  for (std::size_t id : m_retired) {
    auto it = m_threads.find(id);
    if (it == m_threads.end()) continue;
    finished.push_back(std::move(it->second));
    m_threads.erase(it);
  }
  m_retired.clear();
  if (finished.empty()) return;
  // A retired worker only has to leave its function; join outside the lock it may still want.
  lock.unlock();
  for (auto& thread : finished) thread.join();
  lock.lock();
}

void TaskPool::work(std::size_t id) {
  std::unique_lock lock(m_mutex);
  while (true) {
    if (m_stopping) return;
    if (m_queue.empty()) {
      ++m_idle;
      bool woken = m_wake.wait_for(lock, m_limits.idle_timeout, [this] { return m_stopping || !m_queue.empty(); });
      --m_idle;
      if (!woken) {
        m_retired.push_back(id);
        return;
      }
      continue;
    }
    std::function<void()> task = std::move(m_queue.front());
    m_queue.pop_front();
    ++m_running;
    lock.unlock();
    try {
      task();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "A background task failed: %s\n", error.what());
    } catch (...) {
      std::fputs("A background task failed.\n", stderr);
    }
    task = nullptr;  // release what the task owns before taking the lock again
    lock.lock();
    --m_running;
    m_task_finished.notify_all();
  }
}

}  // namespace tallyvane::util
