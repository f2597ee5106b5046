/*
 * Serves lock waiters by ticket number: an arrival draws the next ticket and sleeps until the
 * serving number reaches it, and an unlock moves that number on past tickets whose waiters gave
 * up. The keyed registry hands out shared references to such mutexes and reads their reference
 * counts to find idle entries.
 */
#include "util/fifo_mutex.hpp"

namespace tallyvane::util {

void FifoMutex::lock() {
  std::unique_lock guard(m_mutex);
  const std::uint64_t ticket = m_next_ticket++;
  m_turn.wait(guard, [&] { return m_serving == ticket; });
  m_held = true;
}

bool FifoMutex::try_lock() {
  std::lock_guard guard(m_mutex);
  // Not being held is not enough: after an unlock the next ticket may be due while its thread has
  // yet to wake, and taking the lock then would jump the queue.
  if (m_held || m_serving != m_next_ticket) return false;
  ++m_next_ticket;
  m_held = true;
  return true;
}

bool FifoMutex::try_lock_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock guard(m_mutex);
  const std::uint64_t ticket = m_next_ticket++;
  if (m_turn.wait_until(guard, deadline, [&] { return m_serving == ticket; })) {
    m_held = true;
    return true;
  }
  // Not our turn yet (the predicate was false): the holder skips this ticket when it unlocks.
  m_abandoned.insert(ticket);
  return false;
}

void FifoMutex::unlock() {
  std::lock_guard guard(m_mutex);
  m_held = false;
  advance_locked();
}

// Needs m_mutex held. With 4 served and 5 and 6 abandoned, the next turn is 7. Everyone is woken
// because the condition variable cannot pick out the thread whose ticket is due.
void FifoMutex::advance_locked() {
  ++m_serving;
  while (!m_abandoned.empty() && *m_abandoned.begin() == m_serving) {
    m_abandoned.erase(m_abandoned.begin());
    ++m_serving;
  }
  m_turn.notify_all();
}

std::size_t FifoMutex::waiting() const {
  std::lock_guard guard(m_mutex);
  // The difference still counts the holder: next ticket 8, serving 5 and one abandoned give 2, so
  // 1 is waiting while 5 is held.
  const std::uint64_t queued = m_next_ticket - m_serving - m_abandoned.size();
  return static_cast<std::size_t>(m_held && queued > 0 ? queued - 1 : queued);
}

std::shared_ptr<FifoMutex> KeyedLocks::lock_for(std::string_view key) {
  std::lock_guard guard(m_mutex);
  // References are only copied here, under the mutex, so a count of one cannot grow meanwhile.
  std::erase_if(m_locks, [](const auto& entry) { return entry.second.use_count() == 1; });
  auto found = m_locks.find(key);
  if (found == m_locks.end()) found = m_locks.emplace(std::string(key), std::make_shared<FifoMutex>()).first;
  return found->second;
}

std::size_t KeyedLocks::size() const {
  std::lock_guard guard(m_mutex);
  return m_locks.size();
}

bool KeyedLocks::contains(std::string_view key) const {
  std::lock_guard guard(m_mutex);
  return m_locks.contains(key);
}

std::unique_ptr<HeldKeyedLock> HeldKeyedLock::acquire_until(std::shared_ptr<FifoMutex> lock,
                                                            std::chrono::steady_clock::time_point deadline) {
  std::unique_lock guard(*lock, deadline);
  if (!guard.owns_lock()) return nullptr;
  // The guard points at the mutex itself, so moving the shared reference does not disturb it.
  return std::unique_ptr<HeldKeyedLock>(new HeldKeyedLock(std::move(lock), std::move(guard)));
}

}  // namespace tallyvane::util
