/*
 * Keeps one reading per provider id in a map under a mutex and decides when it may be handed out
 * again. find gives the stored entry without judging it, while find_reusable applies
 * can_reuse_cached_reading. Callers get copies, so changing a result leaves the cache as it was.
 */
#include "additional/reading_cache.hpp"

#include <algorithm>

namespace tallyvane::additional {

bool can_reuse_cached_reading(const CachedReading& entry, const core::CredentialFingerprint& current,
                              std::optional<util::SteadyTime> forced_at, std::int64_t unix_now_ms,
                              util::SteadyTime steady_now) {
  if (entry.fingerprint != current) return false;
  std::int64_t age = 0;
  // An age that does not fit is far outside the window either way.
  if (__builtin_sub_overflow(unix_now_ms, entry.snapshot.fetched_at, &age)) return false;
  // Both ends count as fresh: an age of 300,000 ms passes and 300,001 does not. A negative age
  // puts the reading ahead of the wall clock, as after the clock is set back.
  if (age < 0 || age > k_max_reused_reading_age_ms) return false;
  if (forced_at && entry.started_at < *forced_at) return false;
  // The steady clock ends the lifetime even when the wall clock is moved.
  if (steady_now >= entry.expires_at) return false;
  return std::none_of(entry.snapshot.metrics.begin(), entry.snapshot.metrics.end(),
                      [&](const core::Metric& metric) { return metric.reset_at && *metric.reset_at <= unix_now_ms; });
}

std::optional<CachedReading> ReadingCache::find(std::string_view provider_id) const {
  std::lock_guard guard(m_mutex);
  auto found = m_entries.find(provider_id);
  if (found == m_entries.end()) return std::nullopt;
  return found->second;
}

std::optional<AdditionalSnapshot> ReadingCache::find_reusable(std::string_view provider_id,
                                                              const core::CredentialFingerprint& current,
                                                              std::optional<util::SteadyTime> forced_at,
                                                              const util::Clock& clock) const {
  // Both clocks are read before locking, which keeps the mutex to the lookup, the check and the
  // copy.
  const std::int64_t unix_now = clock.unix_ms();
  const util::SteadyTime steady_now = clock.steady();
  std::lock_guard guard(m_mutex);
  auto found = m_entries.find(provider_id);
  if (found == m_entries.end() || !can_reuse_cached_reading(found->second, current, forced_at, unix_now, steady_now)) {
    return std::nullopt;
  }
  return found->second.snapshot;
}

void ReadingCache::insert(std::string_view provider_id, AdditionalSnapshot reading, util::SteadyTime started_at,
                          const core::CredentialFingerprint& fingerprint, util::SteadyTime now) {
  CachedReading entry{std::move(reading), now + k_cached_reading_lifetime, started_at, fingerprint};
  std::lock_guard guard(m_mutex);
  m_entries.insert_or_assign(std::string(provider_id), std::move(entry));
}

void ReadingCache::remove(std::string_view provider_id) {
  std::lock_guard guard(m_mutex);
  // Erased by iterator, so the string_view needs no std::string key; an unknown id is no error.
  if (auto found = m_entries.find(provider_id); found != m_entries.end()) m_entries.erase(found);
}

}  // namespace tallyvane::additional
