/*
 * Stores the main thread's id atomically, so that a check made on another thread can read it
 * without a race.
 */
#include "platform/linux/main_thread.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace tallyvane::platform::gtk {
namespace {

std::atomic<std::thread::id> g_main_thread;

}  // namespace

void mark_main_thread() { g_main_thread.store(std::this_thread::get_id()); }

void expect_main_thread([[maybe_unused]] const char* where) {
#ifdef TALLYVANE_TEST_HOOKS
  const std::thread::id main = g_main_thread.load();
  // A default id means no thread has been marked yet, and the check then passes.
  if (main == std::thread::id() || main == std::this_thread::get_id()) return;
  std::fprintf(stderr, "Tallyvane: %s ran off the main thread.\n", where);
  std::fflush(stderr);
  std::abort();
#endif
}

}  // namespace tallyvane::platform::gtk
