/*
 * Checks a bounded channel between two threads: a full channel holds the sender back, values
 * arrive in order, and the receiver can tell a value, a timeout and a closed channel apart. In
 * both tests a producer thread owns the sender, so the sender goes away when that thread ends.
 */
#include "util/bounded_channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tallyvane::util {
namespace {

using namespace std::chrono_literals;

// A deadline well ahead, so a value that does not arrive fails the test instead of hanging it.
auto soon() { return std::chrono::steady_clock::now() + 2s; }

TEST(BoundedChannel, HoldsAtMostItsCapacityUntilTheReceiverTakes) {
  auto [sender, receiver] = make_bounded_channel<int>(2);
  std::atomic<int> sent = 0;
  std::thread producer([&, sender = std::move(sender)]() mutable {
    for (int i = 0; i < 3; ++i) {
      if (sender.send(i)) ++sent;
    }
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(sent.load(), 2);  // the third waits for room
  for (int i = 0; i < 3; ++i) {
    auto receipt = receiver.receive_until(soon());
    ASSERT_TRUE(std::holds_alternative<int>(receipt));
    EXPECT_EQ(std::get<int>(receipt), i);
  }
  producer.join();
  // The sender has gone and everything was taken.
  EXPECT_TRUE(std::holds_alternative<ChannelClosed>(receiver.receive_until(soon())));
}

TEST(BoundedChannel, TimesOutAndReleasesAWaitingSenderWhenTheReceiverGoes) {
  auto [sender, receiver] = make_bounded_channel<int>(1);
  EXPECT_TRUE(std::holds_alternative<ChannelTimedOut>(receiver.receive_until(std::chrono::steady_clock::now() + 10ms)));
  ASSERT_TRUE(sender.send(1));
  // Starts as true so that the false expected below has to come from send().
  std::atomic<bool> second_sent = true;
  std::thread producer([&, sender = std::move(sender)]() mutable { second_sent = sender.send(2); });
  std::this_thread::sleep_for(20ms);
  receiver.close();
  producer.join();
  EXPECT_FALSE(second_sent.load());
}

}  // namespace
}  // namespace tallyvane::util
