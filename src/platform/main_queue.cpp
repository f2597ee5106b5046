#include "platform/main_queue.hpp"

#include <condition_variable>
#include <memory>

namespace tallyvane::platform {

MainQueue::MainQueue(std::function<void()> wake) : m_wake(std::move(wake)) {}

MainQueue::~MainQueue() { release_refused(); }

bool MainQueue::post(Task task) {
  Task refused;
  bool wake = false;
  {
    std::lock_guard lock(m_mutex);
    if (m_closed_on) {
      if (*m_closed_on != std::this_thread::get_id()) {
        m_refused.push_back(std::move(task));
        return false;
      }
      refused = std::move(task);
    } else {
      m_tasks.push_back(std::move(task));
      wake = !m_wake_pending;
      m_wake_pending = true;
    }
  }
  if (refused) return false;  // destroyed here, outside the lock: its destructor may post again
  if (wake) m_wake();
  return true;
}

namespace {

struct Waiter {
  std::mutex mutex;
  std::condition_variable changed;
  enum class State { pending, ran, abandoned } state = State::pending;

  void finish(State outcome) {
    std::lock_guard lock(mutex);
    if (state == State::pending) state = outcome;
    changed.notify_all();
  }
};

// Runs the task once; when destroyed unrun (queue closed) it releases the waiter as abandoned.
class WaitedTask {
 public:
  WaitedTask(MainQueue::Task task, std::shared_ptr<Waiter> waiter)
      : m_task(std::move(task)), m_waiter(std::move(waiter)) {}
  WaitedTask(WaitedTask&&) = default;
  ~WaitedTask() {
    if (m_waiter) m_waiter->finish(Waiter::State::abandoned);
  }
  void operator()() {
    m_task();
    m_waiter->finish(Waiter::State::ran);
  }

 private:
  MainQueue::Task m_task;
  std::shared_ptr<Waiter> m_waiter;
};

}  // namespace

bool MainQueue::run_and_wait(Task task) {
  auto waiter = std::make_shared<Waiter>();
  // A refused task is not run: the waiter need not wait for its destruction.
  if (!post(WaitedTask(std::move(task), waiter))) return false;
  std::unique_lock lock(waiter->mutex);
  waiter->changed.wait(lock, [&] { return waiter->state != Waiter::State::pending; });
  return waiter->state == Waiter::State::ran;
}

void MainQueue::drain() {
  // One task at a time off the shared queue: a task that runs a nested main loop (a modal
  // dialog) lets that loop drain whatever follows it, in order, instead of holding back the rest
  // of a batch taken out before it.
  {
    std::lock_guard lock(m_mutex);
    m_wake_pending = false;  // posts from now on wake the loop, a nested one included
  }
  for (std::size_t ran = 0; ran < k_batch; ++ran) {
    Task task;
    bool wake_for_the_rest = false;
    {
      std::lock_guard lock(m_mutex);
      if (m_closed_on || m_tasks.empty()) return;
      task = std::move(m_tasks.front());
      m_tasks.pop_front();
      // Should this task run a nested loop, a wake must already be pending for the tasks behind
      // it: they may all have been posted before this drain began, so no new post would wake it.
      wake_for_the_rest = !m_tasks.empty() && !m_wake_pending;
      if (wake_for_the_rest) m_wake_pending = true;
    }
    if (wake_for_the_rest) m_wake();
    task();
  }
  bool wake = false;
  {
    std::lock_guard lock(m_mutex);
    if (m_closed_on || m_tasks.empty()) return;
    wake = !m_wake_pending;
    m_wake_pending = true;
  }
  if (wake) m_wake();
}

void MainQueue::close() {
  std::deque<Task> dropped;
  {
    std::lock_guard lock(m_mutex);
    m_closed_on = std::this_thread::get_id();
    dropped.swap(m_tasks);
  }
  // Destroyed outside the lock: a destructor may post again (and is refused).
}

void MainQueue::release_refused() {
  // A destructor may post again; from this thread that is destroyed at once.
  while (true) {
    std::deque<Task> refused;
    {
      std::lock_guard lock(m_mutex);
      if (m_refused.empty()) return;
      refused.swap(m_refused);
    }
  }
}

bool MainQueue::closed() {
  std::lock_guard lock(m_mutex);
  return m_closed_on.has_value();
}

}  // namespace tallyvane::platform
