#pragma once
// One lock per additional provider id, so that connect, refresh, forget and the saved-connection
// check never overlap for one provider. The registry hands out shared handles and forgets every
// lock that nobody holds or waits for.
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tallyvane::additional {

using ProviderLock = std::timed_mutex;
using ProviderLockHandle = std::shared_ptr<ProviderLock>;

class ProviderLockRegistry {
 public:
  ProviderLockRegistry() = default;
  ProviderLockRegistry(const ProviderLockRegistry&) = delete;
  ProviderLockRegistry& operator=(const ProviderLockRegistry&) = delete;

  // See provider_lock.
  ProviderLockHandle handle_for(std::string_view provider_id);

  // Ids with an entry right now.
  std::size_t size() const;
  bool contains(std::string_view provider_id) const;

 private:
  mutable std::mutex m_mutex;
  std::map<std::string, ProviderLockHandle, std::less<>> m_locks;
};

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
  HeldProviderLock(ProviderLockHandle handle, std::unique_lock<ProviderLock> lock)
      : m_handle(std::move(handle)), m_lock(std::move(lock)) {}

  // Declared first, so the lock is released before the handle goes.
  ProviderLockHandle m_handle;
  std::unique_lock<ProviderLock> m_lock;
};

}  // namespace tallyvane::additional
