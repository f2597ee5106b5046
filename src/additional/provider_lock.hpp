#pragma once
// One lock per additional provider id, so that connect, refresh, forget and the saved-connection
// check never overlap for one provider. The registry is the shared keyed-lock registry: waiters
// are served in arrival order, and every lock that nobody holds or waits for is forgotten.
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "util/fifo_mutex.hpp"

namespace tallyvane::additional {

using ProviderLockRegistry = util::KeyedLocks;
using ProviderLockHandle = std::shared_ptr<util::FifoMutex>;

// Drops every entry whose lock only the registry still refers to, then returns a handle of the
// provider's lock, created unlocked when absent. Wait for the lock outside: HeldProviderLock.
ProviderLockHandle provider_lock(ProviderLockRegistry& registry, std::string_view provider_id);

// Holds a provider's lock, and its handle, until destroyed.
class HeldProviderLock {
 public:
  // Waits for the lock until `deadline`; nothing when the deadline came first.
  static std::optional<HeldProviderLock> acquire(ProviderLockHandle handle,
                                                 std::chrono::steady_clock::time_point deadline);

 private:
  explicit HeldProviderLock(std::unique_ptr<util::HeldKeyedLock> held) : m_held(std::move(held)) {}

  std::unique_ptr<util::HeldKeyedLock> m_held;
};

}  // namespace tallyvane::additional
