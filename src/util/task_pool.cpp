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

TaskPool::TaskPool(Limits limits) : m_limits(at_least_one_thread(limits)) {}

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

void TaskPool::shutdown() {
  std::deque<std::function<void()>> dropped;
  std::map<std::size_t, std::thread> threads;
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
    dropped.swap(m_queue);
    threads.swap(m_threads);
    m_retired.clear();
    m_wake.notify_all();
  }
  dropped.clear();  // outside the lock: destroying a task may post to other threads
  for (auto& [id, thread] : threads) thread.join();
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
  }
}

}  // namespace tallyvane::util
