#pragma once
// Clocks behind one small seam so tests can fix "now". Reset, retry and cooldown times use the
// wall clock in Unix milliseconds; reuse windows use the steady clock.
#include <chrono>
#include <cstdint>
#include <functional>

namespace tallyvane::util {

using SteadyTime = std::chrono::steady_clock::time_point;

inline std::int64_t unix_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct Clock {
  std::function<std::int64_t()> unix_ms = unix_now_ms;
  std::function<SteadyTime()> steady = [] { return std::chrono::steady_clock::now(); };
};

}  // namespace tallyvane::util
