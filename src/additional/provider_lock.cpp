/*
 * Forwards to the shared keyed-lock registry: one function fetches a provider's lock handle, the
 * other waits on that handle until a deadline.
 */
#include "additional/provider_lock.hpp"

namespace tallyvane::additional {

ProviderLockHandle provider_lock(ProviderLockRegistry& registry, std::string_view provider_id) {
  return registry.lock_for(provider_id);
}

std::optional<HeldProviderLock> HeldProviderLock::acquire(ProviderLockHandle handle,
                                                          std::chrono::steady_clock::time_point deadline) {
  auto held = util::HeldKeyedLock::acquire_until(std::move(handle), deadline);
  // Checked here so that m_held is not null at construction.
  if (!held) return std::nullopt;
  return HeldProviderLock(std::move(held));
}

}  // namespace tallyvane::additional
