#pragma once
// A mutex that serves its waiters in arrival order, and a registry of one such mutex per key
// that forgets the keys nobody uses.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace tallyvane::util {

// Meets the standard TimedLockable requirements, so std::unique_lock works with it. A waiter
// that gives up (try_lock_until) leaves the queue without disturbing the order of the others.
class FifoMutex {
 public:
  FifoMutex() = default;
  FifoMutex(const FifoMutex&) = delete;
  FifoMutex& operator=(const FifoMutex&) = delete;

  void lock();
  bool try_lock();
  bool try_lock_until(std::chrono::steady_clock::time_point deadline);
  template <class Rep, class Period>
  bool try_lock_for(std::chrono::duration<Rep, Period> wait) {
    return try_lock_until(std::chrono::steady_clock::now() + wait);
  }
  void unlock();

  // Threads queued behind the holder right now (diagnostics and tests).
  std::size_t waiting() const;

 private:
  void advance_locked();

  mutable std::mutex m_mutex;
  std::condition_variable m_turn;
  std::uint64_t m_next_ticket = 0;
  std::uint64_t m_serving = 0;  // the ticket that holds the lock, or whose turn it is
  bool m_held = false;          // free when not held and no ticket is queued
  std::set<std::uint64_t> m_abandoned;  // tickets whose waiters gave up
};

// One FifoMutex per key, handed out as a shared reference. Every call first drops the entries
// that no caller references (nobody holds, waits for, or is about to wait for them), so the
// registry holds only the keys in use plus the one just asked for.
class KeyedLocks {
 public:
  KeyedLocks() = default;
  KeyedLocks(const KeyedLocks&) = delete;
  KeyedLocks& operator=(const KeyedLocks&) = delete;

  std::shared_ptr<FifoMutex> lock_for(std::string_view key);

  std::size_t size() const;
  bool contains(std::string_view key) const;

 private:
  mutable std::mutex m_mutex;
  std::map<std::string, std::shared_ptr<FifoMutex>, std::less<>> m_locks;
};

// Holds a keyed lock and the reference that keeps its entry alive, until destroyed.
class HeldKeyedLock {
 public:
  // Waits as long as it takes.
  explicit HeldKeyedLock(std::shared_ptr<FifoMutex> lock) : m_lock(std::move(lock)), m_guard(*m_lock) {}
  // Waits until `deadline`; nothing when the deadline came first.
  static std::unique_ptr<HeldKeyedLock> acquire_until(std::shared_ptr<FifoMutex> lock,
                                                      std::chrono::steady_clock::time_point deadline);

 private:
  HeldKeyedLock(std::shared_ptr<FifoMutex> lock, std::unique_lock<FifoMutex> guard)
      : m_lock(std::move(lock)), m_guard(std::move(guard)) {}

  // Declared first, so the guard unlocks before the reference goes.
  std::shared_ptr<FifoMutex> m_lock;
  std::unique_lock<FifoMutex> m_guard;
};

}  // namespace tallyvane::util
