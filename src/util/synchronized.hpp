#pragma once
// A value that is only reached with its mutex held.
#include <mutex>
#include <utility>

namespace tallyvane::util {

template <class T, class Mutex = std::mutex>
class Synchronized {
 public:
  Synchronized() = default;
  explicit Synchronized(T value) : m_value(std::move(value)) {}
  Synchronized(const Synchronized&) = delete;
  Synchronized& operator=(const Synchronized&) = delete;

  // Runs `work(value)` with the mutex held and returns what it returns. Keep it short: no
  // waiting on other threads or outside peers inside.
  template <class F>
  decltype(auto) with(F&& work) {
    std::lock_guard guard(m_mutex);
    return std::forward<F>(work)(m_value);
  }
  template <class F>
  decltype(auto) with(F&& work) const {
    std::lock_guard guard(m_mutex);
    return std::forward<F>(work)(m_value);
  }

 private:
  mutable Mutex m_mutex;
  T m_value{};
};

}  // namespace tallyvane::util
