/*
 * Checks a registry that hands out one lock per provider id. A call drops entries nobody holds,
 * and a second taker of a held id gives up at its deadline while other ids go ahead. Deadlines are
 * steady-clock times, so now() means "try without waiting".
 */
#include <gtest/gtest.h>

#include "additional/provider_lock.hpp"

namespace tallyvane::additional {
namespace {

auto now() { return std::chrono::steady_clock::now(); }

TEST(ProviderLockRegistry, DropsEntriesNobodyHoldsOnEveryCall) {
  ProviderLockRegistry registry;
  ProviderLockHandle held = provider_lock(registry, "deepseek");
  provider_lock(registry, "zai");  // handle dropped at once
  EXPECT_TRUE(registry.contains("deepseek"));
  EXPECT_TRUE(registry.contains("zai"));

  // Only held keeps its entry through this call: zai's handle ended with its own statement.
  provider_lock(registry, "amp");
  EXPECT_TRUE(registry.contains("deepseek"));  // still held
  EXPECT_FALSE(registry.contains("zai"));
  EXPECT_TRUE(registry.contains("amp"));

  // Without held, deepseek goes too, which leaves amp alone.
  held.reset();
  ProviderLockHandle kept = provider_lock(registry, "amp");
  EXPECT_EQ(registry.size(), 1u);
  EXPECT_TRUE(registry.contains("amp"));
}

TEST(ProviderLockRegistry, SerialisesOneProviderAndLetsOthersRun) {
  ProviderLockRegistry registry;
  auto first = HeldProviderLock::acquire(provider_lock(registry, "deepseek"), now());
  ASSERT_TRUE(first);

  // A waiter shares the same lock, and a held lock's entry is never dropped.
  EXPECT_FALSE(HeldProviderLock::acquire(provider_lock(registry, "deepseek"), now() + std::chrono::milliseconds(20)));
  EXPECT_TRUE(HeldProviderLock::acquire(provider_lock(registry, "zai"), now()));
  EXPECT_TRUE(registry.contains("deepseek"));

  first.reset();
  EXPECT_TRUE(HeldProviderLock::acquire(provider_lock(registry, "deepseek"), now()));
}

}  // namespace
}  // namespace tallyvane::additional
