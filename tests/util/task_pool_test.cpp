/*
 * Checks a thread pool that grows up to a limit, queues beyond it, lets idle threads go and can be
 * shut down with or without a time limit. Tasks report back through atomics, latches, promises or
 * data under a mutex, and the main thread polls for the result with eventually. Several tests
 * block tasks on purpose to fix which ones are running and which are still queued. Shutdown tests
 * must release their blocked tasks before an unlimited join.
 */
#include "util/task_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stop_token>
#include <latch>
#include <stdexcept>
#include <thread>

namespace tallyvane::util {
namespace {

using namespace std::chrono_literals;

// Waits (bounded) until `done` holds; tests fail instead of hanging.
template <typename Predicate>
bool eventually(Predicate done, std::chrono::milliseconds limit = 10s) {
  // Uses the steady clock, so a change of the system time neither shortens nor stretches the wait.
  // The condition is tested before the deadline, so it is checked at least once.
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(TaskPool, RunsEveryTaskSubmittedFromManyThreads) {
  TaskPool pool;
  std::atomic<int> ran{0};
  std::vector<std::thread> submitters;
  for (int t = 0; t < 4; ++t) {
    submitters.emplace_back([&] {
      for (int i = 0; i < 250; ++i) EXPECT_TRUE(pool.submit([&] { ran.fetch_add(1); }));
    });
  }
  for (auto& thread : submitters) thread.join();
  // Four threads submit 250 tasks each, hence 1000.
  EXPECT_TRUE(eventually([&] { return ran.load() == 1000; }));
}

TEST(TaskPool, TasksBlockedOnEachOtherAllFinishWithinTheLimit) {
  // Every task waits until all of them have started: only a pool that gives each blocked task a
  // thread of its own gets through.
  constexpr int k_tasks = 48;
  TaskPool pool;
  // Each arrival blocks until the count of 48 reaches zero, so with 47 threads no task would ever
  // pass.
  std::latch all_started(k_tasks);
  std::atomic<int> finished{0};
  for (int i = 0; i < k_tasks; ++i) {
    pool.submit([&] {
      all_started.arrive_and_wait();
      finished.fetch_add(1);
    });
  }
  EXPECT_TRUE(eventually([&] { return finished.load() == k_tasks; }));
}

TEST(TaskPool, TasksWaitingOnTheMainThreadDoNotStopTheOthers) {
  // The main thread answers posted work only after it has seen a task finish: the blocked tasks
  // must not keep that task from running.
  TaskPool pool({.max_threads = 8});
  std::mutex mutex;
  std::vector<std::promise<void>*> posted;
  std::atomic<bool> free_task_done{false};
  // Sized once and never resized, so the pointers that tasks put into posted stay valid.
  std::vector<std::promise<void>> answers(4);
  for (auto& answer : answers) {
    pool.submit([&] {
      // The future is fetched before the promise is posted, so the task is ready to wait by the
      // time the main thread can see it.
      auto future = answer.get_future();
      {
        std::lock_guard lock(mutex);
        posted.push_back(&answer);
      }
      future.wait();
    });
  }
  // Four of the eight threads at most are blocked by the tasks above, which leaves room for this
  // one.
  pool.submit([&] { free_task_done = true; });
  ASSERT_TRUE(eventually([&] { return free_task_done.load(); }));
  // Waits for all four entries: after that no task touches posted again, so the loop below can
  // read it without the lock.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return posted.size() == answers.size();
  }));
  for (auto* answer : posted) answer->set_value();
}

TEST(TaskPool, QueuesPastTheLimitAndRunsInSubmissionOrder) {
  TaskPool pool({.max_threads = 1});
  std::mutex mutex;
  std::vector<int> order;
  for (int i = 0; i < 20; ++i) {
    // The index is captured by value, since the loop variable has moved on by the time a queued
    // task runs.
    pool.submit([&, i] {
      std::lock_guard lock(mutex);
      order.push_back(i);
    });
  }
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return order.size() == 20;
  }));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(order[i], i);
  // Twenty queued tasks must not have pushed the pool past its limit of one thread.
  EXPECT_EQ(pool.thread_count(), 1u);
}

TEST(TaskPool, IdleThreadsRetireAndNewTasksStillRun) {
  TaskPool pool({.max_threads = 4, .idle_timeout = 20ms});
  std::atomic<int> ran{0};
  for (int i = 0; i < 4; ++i) pool.submit([&] { ran.fetch_add(1); });
  ASSERT_TRUE(eventually([&] { return ran.load() == 4; }));
  // The count falls to zero, so no thread is kept in reserve and the next submit has to start a
  // new one.
  EXPECT_TRUE(eventually([&] { return pool.thread_count() == 0; }));
  pool.submit([&] { ran.fetch_add(1); });
  EXPECT_TRUE(eventually([&] { return ran.load() == 5; }));
}

TEST(TaskPool, ShutdownWaitsForRunningTasksAndDropsQueuedOnes) {
  TaskPool pool({.max_threads = 1});
  std::atomic<bool> started{false}, release{false}, first_done{false}, second_ran{false};
  // Ownership moves into the second task, so the weak pointer expires exactly when that task
  // object is destroyed.
  auto owned = std::make_shared<int>(0);
  std::weak_ptr<int> watch = owned;
  // Holds the pool's single thread until release is set, which keeps the next task in the queue.
  pool.submit([&] {
    started = true;
    while (!release) std::this_thread::sleep_for(1ms);
    first_done = true;
  });
  pool.submit([&, owned = std::move(owned)] { second_ran = true; });
  ASSERT_TRUE(eventually([&] { return started.load(); }));

  // Runs on its own thread because shutdown blocks until the first task ends, and that task waits
  // for release, set further down by this thread.
  std::thread stopper([&] { pool.shutdown(); });
  ASSERT_TRUE(eventually([&] { return !pool.accepting(); }));
  EXPECT_FALSE(pool.submit([&] { second_ran = true; }));
  // Checked while the first task is still running: queued tasks are dropped at once, not after the
  // running ones are joined.
  EXPECT_TRUE(eventually([&] { return watch.expired(); })) << "a dropped task releases what it owns";
  release = true;
  stopper.join();
  EXPECT_TRUE(first_done);
  EXPECT_FALSE(second_ran);
}

// Shutdown first requests the pool's stop token, so tasks waiting on it end at once; it waits only
// as long as it is told for a task that does not, which the destructor's shutdown still joins.
TEST(TaskPool, ShutdownStopsTasksThatListenAndWaitsBoundedForTheOthers) {
  // Copies of a stop source share one stop state, so the test can see through this one that the
  // pool requested the stop.
  std::stop_source quitting;
  TaskPool pool({}, quitting);
  std::atomic<bool> listening{false}, listener_done{false}, deaf_started{false}, release{false};
  pool.submit([&, stop = pool.stop_token()] {
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    listening = true;
    // The condition is constantly false, so only the stop request can end this wait.
    never.wait(lock, stop, [] { return false; });
    listener_done = true;
  });
  pool.submit([&] {
    deaf_started = true;
    while (!release) std::this_thread::sleep_for(1ms);
  });
  ASSERT_TRUE(eventually([&] { return listening && deaf_started; }));

  // The second task loops until release is set, so the 50 ms run out and the result is false.
  EXPECT_FALSE(pool.shutdown_within(50ms)) << "a task that ignores the stop is still running";
  EXPECT_TRUE(quitting.stop_requested());
  EXPECT_TRUE(eventually([&] { return listener_done.load(); }));
  EXPECT_FALSE(pool.submit([] {}));
  // Must come before the plain shutdown, which waits without a limit for the task that ignores the
  // stop.
  release = true;
  pool.shutdown();

  TaskPool quiet;
  quiet.submit([stop = quiet.stop_token()] {
    while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
  });
  // The one task here polls the token every millisecond, so the pool drains long before the limit
  // and the result is true.
  EXPECT_TRUE(quiet.shutdown_within(10s));
}

TEST(TaskPool, ATaskThatThrowsDoesNotTakeItsWorkerDown) {
  TaskPool pool({.max_threads = 1});
  std::atomic<bool> later_ran{false};
  pool.submit([] { throw std::runtime_error("test failure on purpose"); });
  // With a limit of one thread, this runs only if the pool still has a working thread after the
  // exception.
  pool.submit([&] { later_ran = true; });
  EXPECT_TRUE(eventually([&] { return later_ran.load(); }));
}

}  // namespace
}  // namespace tallyvane::util
