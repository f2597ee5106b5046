#pragma once
// A clock whose wall time a test sets; the steady clock is the real one.
#include <atomic>
#include <cstdint>
#include <memory>

#include "util/clock.hpp"

namespace tallyvane::testing {

class FakeClock {
 public:
  explicit FakeClock(std::int64_t unix_ms) : m_now(std::make_shared<std::atomic<std::int64_t>>(unix_ms)) {}

  void set(std::int64_t unix_ms) { m_now->store(unix_ms); }
  void advance(std::int64_t ms) { m_now->fetch_add(ms); }
  std::int64_t now() const { return m_now->load(); }

  util::Clock clock() const {
    util::Clock clock;
    clock.unix_ms = [now = m_now] { return now->load(); };
    return clock;
  }

 private:
  std::shared_ptr<std::atomic<std::int64_t>> m_now;
};

}  // namespace tallyvane::testing
