// The threads of one scan: every index runs once, the waiting thread helps, failures come back.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>

#include "history/scan_pool.hpp"

namespace tallyvane::history {
namespace {

TEST(ScanPool, RunsEveryIndexOnceAcrossItsThreads) {
  for (unsigned threads : {1u, 2u, 8u}) {
    SCOPED_TRACE(threads);
    ScanPool pool(threads);
    EXPECT_EQ(pool.threads(), threads);
    std::vector<std::atomic<int>> runs(1'000);
    std::mutex ids_mutex;
    std::set<std::thread::id> ids;
    pool.for_each(runs.size(), [&](std::size_t i) {
      ++runs[i];
      std::lock_guard lock(ids_mutex);
      ids.insert(std::this_thread::get_id());
    });
    for (const auto& count : runs) EXPECT_EQ(count, 1);
    EXPECT_LE(ids.size(), threads);
    pool.for_each(0, [](std::size_t) { FAIL(); });
  }
}

TEST(ScanPool, TheWaitingThreadRunsQueuedJobsItself) {
  ScanPool alone(1);  // no workers: nothing runs unless the waiting thread does it
  std::atomic<int> done = 0;
  for (int i = 0; i < 5; ++i) alone.submit({[&] { ++done; }});
  alone.help_until([&] { return done == 5; });
  EXPECT_EQ(done, 5);

  // Jobs that queue further jobs, with workers taking part.
  ScanPool pool(4);
  std::atomic<int> leaves = 0;
  for (int i = 0; i < 50; ++i) {
    pool.submit({[&] {
      for (int j = 0; j < 10; ++j) pool.submit({[&] { ++leaves; }});
    }});
  }
  pool.help_until([&] { return leaves == 500; });
  EXPECT_EQ(leaves, 500);
}

TEST(ScanPool, AFailingBodyIsThrownAfterTheOthersFinished) {
  ScanPool pool(4);
  std::atomic<int> finished = 0;
  EXPECT_THROW(pool.for_each(100,
                             [&](std::size_t i) {
                               if (i == 17) throw std::runtime_error("broken");
                               ++finished;
                             }),
               std::runtime_error);
  // Only the rest of the failing chunk is skipped.
  EXPECT_GE(finished, 90);
  EXPECT_LT(finished, 100);
}

TEST(ScanPool, DropsJobsThatHaveNotStartedWhenItEnds) {
  std::atomic<int> ran = 0;
  {
    ScanPool alone(1);
    for (int i = 0; i < 3; ++i) alone.submit({[&] { ++ran; }});
  }
  EXPECT_EQ(ran, 0);
}

}  // namespace
}  // namespace tallyvane::history
