#include "additional/provider_lock.hpp"

namespace tallyvane::additional {

ProviderLockHandle ProviderLockRegistry::handle_for(std::string_view provider_id) {
  std::lock_guard guard(m_mutex);
  // New handles are made only here, under the mutex, so a count of one cannot grow meanwhile.
  std::erase_if(m_locks, [](const auto& entry) { return entry.second.use_count() == 1; });
  auto found = m_locks.find(provider_id);
  if (found == m_locks.end()) {
    found = m_locks.emplace(std::string(provider_id), std::make_shared<ProviderLock>()).first;
  }
  return found->second;
}

std::size_t ProviderLockRegistry::size() const {
  std::lock_guard guard(m_mutex);
  return m_locks.size();
}

bool ProviderLockRegistry::contains(std::string_view provider_id) const {
  std::lock_guard guard(m_mutex);
  return m_locks.find(provider_id) != m_locks.end();
}

ProviderLockHandle provider_lock(ProviderLockRegistry& registry, std::string_view provider_id) {
  return registry.handle_for(provider_id);
}

std::optional<HeldProviderLock> HeldProviderLock::acquire(ProviderLockHandle handle,
                                                          std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(*handle, deadline);
  if (!lock.owns_lock()) return std::nullopt;
  return HeldProviderLock(std::move(handle), std::move(lock));
}

}  // namespace tallyvane::additional
