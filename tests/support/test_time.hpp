/*
 * Keeps two millisecond counters, one for wall time and one for steady time, behind shared
 * pointers. The clocks handed out read the same counters, so a later advance() shows in them and
 * in copies of the object.
 */
#pragma once
// Wall and steady clocks that only the test moves, for reuse windows and cooldowns.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "util/clock.hpp"

namespace tallyvane::testing {

struct TestTime {
  explicit TestTime(std::int64_t start_unix_ms = 1'700'000'000'000)
      : unix_ms(std::make_shared<std::atomic<std::int64_t>>(start_unix_ms)) {}

  std::shared_ptr<std::atomic<std::int64_t>> unix_ms;
  std::shared_ptr<std::atomic<std::int64_t>> steady_ms = std::make_shared<std::atomic<std::int64_t>>(1'000'000);

  util::Clock clock() const {
    util::Clock clock;
    // The lambda holds the pointer itself, so the clock still works after this object is gone.
    clock.unix_ms = [now = unix_ms] { return now->load(); };
    clock.steady = [now = steady_ms] { return util::SteadyTime(std::chrono::milliseconds(now->load())); };
    return clock;
  }
  util::SteadyTime steady() const { return util::SteadyTime(std::chrono::milliseconds(steady_ms->load())); }
  std::int64_t now() const { return unix_ms->load(); }
  void advance(std::chrono::milliseconds by) {
    unix_ms->fetch_add(by.count());
    steady_ms->fetch_add(by.count());
  }
};

}  // namespace tallyvane::testing
