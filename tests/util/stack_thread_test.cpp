/*
 * Checks running a piece of work on a separate thread with a chosen stack size and a name, and the
 * three outcomes the call can report here: finished, failed and not started. The work writes to
 * local variables by reference, which the test reads once the call has returned.
 */
#include "util/stack_thread.hpp"

#include <pthread.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace tallyvane::util {
namespace {

TEST(StackThread, RunsTheWorkOnItsOwnThreadWithTheStackAsked) {
  std::size_t stack = 0;
  std::thread::id ran_on;
  // Linux thread names hold 15 characters plus the final NUL, so "context-build-thread" arrives as
  // "context-build-t".
  char name[16] = {};
  auto outcome = run_on_thread_with_stack(8 * 1024 * 1024, "context-build-thread", [&] {
    ran_on = std::this_thread::get_id();
    pthread_attr_t attributes;
    // A failing ASSERT inside the lambda leaves only the lambda; the test itself goes on.
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
    pthread_getname_np(pthread_self(), name, sizeof name);
  });
  EXPECT_EQ(outcome, ThreadOutcome::finished);
  EXPECT_NE(ran_on, std::this_thread::get_id());
  EXPECT_GE(stack, 8u * 1024 * 1024);
  EXPECT_STREQ(name, "context-build-t");
}

TEST(StackThread, ReportsWorkThatThrowsAndAStackItCannotHave) {
  // An exception that escaped a thread's function would end the whole process, so it must be
  // caught and reported as an outcome.
  EXPECT_EQ(run_on_thread_with_stack(1024 * 1024, "t", [] { throw std::runtime_error("x"); }), ThreadOutcome::failed);
  // Smaller than the system's minimum stack.
  EXPECT_EQ(run_on_thread_with_stack(1, "t", [] {}), ThreadOutcome::not_started);
}

}  // namespace
}  // namespace tallyvane::util
