#pragma once
// The in-memory cache of the last reading of each API provider, and the rule for handing a
// cached reading out again instead of asking the provider.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "additional/reading.hpp"
#include "core/credential.hpp"
#include "util/clock.hpp"

namespace tallyvane::additional {

inline constexpr std::chrono::seconds k_cached_reading_lifetime{290};
inline constexpr std::int64_t k_max_reused_reading_age_ms = 300'000;

struct CachedReading {
  AdditionalSnapshot snapshot;  // as it was returned, cached false
  util::SteadyTime expires_at;  // insertion + 290 s
  util::SteadyTime started_at;  // just before the read that made it began
  core::CredentialFingerprint fingerprint;
};

// Yes only when, in this order: the fingerprint is `current`; the reading's age (wall-clock now
// minus fetchedAt) is 0 to 300,000 ms; for a forced refresh (`forced_at`), the read began no
// earlier than the force; the steady clock has not reached expires_at; and no metric has reset
// (resetAt at or before now).
bool can_reuse_cached_reading(const CachedReading& entry, const core::CredentialFingerprint& current,
                              std::optional<util::SteadyTime> forced_at, std::int64_t unix_now_ms,
                              util::SteadyTime steady_now);

// Provider id to its one cached reading. Each operation takes the cache's own mutex for one map
// operation only, so it is never held across a wait.
class ReadingCache {
 public:
  ReadingCache() = default;
  ReadingCache(const ReadingCache&) = delete;
  ReadingCache& operator=(const ReadingCache&) = delete;

  std::optional<CachedReading> find(std::string_view provider_id) const;
  // A copy of the cached reading when can_reuse_cached_reading accepts it now.
  std::optional<AdditionalSnapshot> find_reusable(std::string_view provider_id,
                                                  const core::CredentialFingerprint& current,
                                                  std::optional<util::SteadyTime> forced_at,
                                                  const util::Clock& clock) const;
  // Replaces the provider's entry; it expires 290 s after `now`.
  void insert(std::string_view provider_id, AdditionalSnapshot reading, util::SteadyTime started_at,
              const core::CredentialFingerprint& fingerprint, util::SteadyTime now);
  void remove(std::string_view provider_id);

 private:
  mutable std::mutex m_mutex;
  std::map<std::string, CachedReading, std::less<>> m_entries;
};

}  // namespace tallyvane::additional
