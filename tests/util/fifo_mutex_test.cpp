/*
 * Drives a queueing mutex and a table of locks by key from several threads. The queue tests hold
 * the lock on the main thread, add waiters one at a time by polling the waiting count, then unlock
 * and read the order in which they got through. The keyed tests rely on lock_for dropping entries
 * that no handle refers to, so an entry outlives its last handle until the next call.
 */
#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "util/fifo_mutex.hpp"

namespace tallyvane::util {
namespace {

using namespace std::chrono_literals;

// Spins with no time limit, so a waiter that never queues hangs the test instead of failing it.
void wait_for_waiters(const FifoMutex& lock, std::size_t count) {
  while (lock.waiting() < count) std::this_thread::yield();
}

TEST(FifoMutex, ServesWaitersInArrivalOrder) {
  FifoMutex lock;
  lock.lock();
  std::mutex order_mutex;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 8; ++i) {
    waiters.emplace_back([&, i] {
      std::lock_guard guard(lock);
      // Guards the vector separately, so a fault in the lock under test shows up as a wrong order
      // and not as a data race.
      std::lock_guard record(order_mutex);
      order.push_back(i);
    });
    // Thread i must be queued before thread i + 1 starts, or the arrival order would be up to the
    // scheduler.
    wait_for_waiters(lock, static_cast<std::size_t>(i) + 1);
  }
  lock.unlock();
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(FifoMutex, AWaiterThatGivesUpLeavesTheQueueInOrder) {
  FifoMutex lock;
  lock.lock();
  std::vector<int> order;
  std::thread first([&] {
    std::lock_guard guard(lock);
    order.push_back(1);
  });
  wait_for_waiters(lock, 1);
  std::atomic<bool> gave_up = false;
  std::thread impatient([&] { gave_up = !lock.try_lock_for(30ms); });
  wait_for_waiters(lock, 2);
  std::thread last([&] {
    std::lock_guard guard(lock);
    order.push_back(3);
  });
  wait_for_waiters(lock, 3);
  impatient.join();
  EXPECT_TRUE(gave_up);
  // The count drops from 3 to 2 because the waiter that timed out took itself out of the middle of
  // the queue.
  EXPECT_EQ(lock.waiting(), 2u);
  EXPECT_FALSE(lock.try_lock());
  lock.unlock();
  first.join();
  last.join();
  EXPECT_EQ(order, (std::vector<int>{1, 3}));
  EXPECT_TRUE(lock.try_lock());
  lock.unlock();
}

TEST(KeyedLocks, DropsEntriesNobodyReferences) {
  KeyedLocks locks;
  auto held = locks.lock_for("token:codex");
  // The handle dies at the end of this statement, yet the entry still counts towards the size of 2
  // until the next lock_for prunes it.
  locks.lock_for("token:cursor");
  EXPECT_EQ(locks.size(), 2u);
  locks.lock_for("codex:1");
  EXPECT_TRUE(locks.contains("token:codex"));
  EXPECT_FALSE(locks.contains("token:cursor"));
  EXPECT_EQ(locks.lock_for("token:codex"), held);
  held.reset();
  // Prunes both "codex:1" and the just released "token:codex", leaving "other" alone.
  locks.lock_for("other");
  EXPECT_EQ(locks.size(), 1u);
}

TEST(KeyedLocks, SerialisesEachKeyWhilePruningUnderConcurrentUse) {
  KeyedLocks locks;
  constexpr int k_keys = 4;
  std::array<int, k_keys> inside{};    // guarded by the key's lock only
  std::array<long, k_keys> counts{};   // guarded by the key's lock only
  std::atomic<bool> overlap = false;
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t) {
    workers.emplace_back([&, t] {
      std::minstd_rand random(static_cast<unsigned>(t));
      for (int round = 0; round < 400; ++round) {
        const int key = static_cast<int>(random() % k_keys);
        HeldKeyedLock held(locks.lock_for("key" + std::to_string(key)));
        // Under the key's lock this goes from 0 to 1 and back. The plain counters are a second
        // check: overlapping increments could get lost and miss the total of 3200.
        if (++inside[static_cast<std::size_t>(key)] != 1) overlap = true;
        ++counts[static_cast<std::size_t>(key)];
        --inside[static_cast<std::size_t>(key)];
      }
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_FALSE(overlap);
  long total = 0;
  for (long count : counts) total += count;
  EXPECT_EQ(total, 8 * 400);
  locks.lock_for("after");
  EXPECT_EQ(locks.size(), 1u);
}

TEST(HeldKeyedLock, GivesUpAtItsDeadline) {
  KeyedLocks locks;
  HeldKeyedLock first(locks.lock_for("k"));
  EXPECT_FALSE(HeldKeyedLock::acquire_until(locks.lock_for("k"), std::chrono::steady_clock::now() + 10ms));
  // The deadline has passed by the time it is looked at, but a free lock is still taken.
  EXPECT_TRUE(HeldKeyedLock::acquire_until(locks.lock_for("j"), std::chrono::steady_clock::now()));
}

}  // namespace
}  // namespace tallyvane::util
