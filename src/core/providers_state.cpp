/*
 * Holds the reuse rules for finished lookups and puts together the reply for failed ones. The
 * cache helpers take no lock themselves, while build_error_reply goes through the state's
 * synchronized stores. Deadlines of cached results use the steady clock; window resets and the age
 * of saved readings use Unix milliseconds, so the two must not be mixed.
 */
#include "core/providers_state.hpp"

#include <algorithm>
#include <system_error>

#include "util/sha256.hpp"

namespace tallyvane::core {
namespace {

constexpr std::size_t k_max_offered_plan_bytes = 120;
constexpr std::size_t k_max_offered_metrics = 16;

// The saved reading worth offering with an error, already filtered.
std::optional<Snapshot> last_good_reading(const SnapshotStore& store, std::string_view key,
                                          const CredentialFingerprint& fingerprint, CoreProvider provider,
                                          std::int64_t now) {
  auto found = store.entries.find(key);
  if (found == store.entries.end()) return std::nullopt;
  const SavedSnapshot& saved = found->second;
  // The store keeps a digest of the fingerprint, so the caller's fingerprint is hashed once more
  // before the comparison.
  if (saved.fingerprint != fingerprint_digest(fingerprint) || saved.snapshot.id != provider) return std::nullopt;
  const auto age = reading_age(now, saved.snapshot.fetched_at);
  // A negative age means the reading is dated after now, as when the system clock was set back; it
  // is not offered.
  if (!age || *age < 0 || *age > k_max_saved_age_ms) return std::nullopt;
  if (saved.snapshot.plan.size() > k_max_offered_plan_bytes || saved.snapshot.metrics.size() > k_max_offered_metrics)
    return std::nullopt;
  // Filtering erases windows, so it works on a copy and the stored reading keeps all of its own.
  Snapshot reading = saved.snapshot;
  filter_stale_metrics(reading.metrics, *age, now);
  if (reading.metrics.empty()) return std::nullopt;
  return reading;
}

}  // namespace

std::optional<CachedResult> insert_cached_result(ResultCache& cache, std::string key, CachedResult entry) {
  std::optional<CachedResult> previous;
  if (auto found = cache.find(key); found != cache.end()) {
    // The old entry is moved out before it is overwritten, or the caller would get nothing to look
    // at or restore.
    previous = std::move(found->second);
    found->second = std::move(entry);
  } else {
    cache.emplace(std::move(key), std::move(entry));
  }
  return previous;
}

std::optional<CachedResult> remove_cached_result(ResultCache& cache, std::string_view key) {
  auto found = cache.find(key);
  if (found == cache.end()) return std::nullopt;
  // Moved out first, because erasing destroys the entry and ends the iterator.
  std::optional<CachedResult> removed = std::move(found->second);
  cache.erase(found);
  return removed;
}

bool reading_is_current(const Snapshot& reading, std::int64_t now) {
  // One window that has reset makes the whole reading out of date, unlike filter_stale_metrics,
  // which drops just that window. A reading without windows or reset times counts as current.
  return std::none_of(reading.metrics.begin(), reading.metrics.end(),
                      [&](const Metric& metric) { return metric.reset_at && *metric.reset_at <= now; });
}

std::optional<std::variant<Snapshot, std::string>> reusable_cached_result(const ResultCache& cache, std::string_view key,
                                                                          const CredentialFingerprint& fingerprint,
                                                                          std::optional<util::SteadyTime> force,
                                                                          util::SteadyTime steady_now, std::int64_t now) {
  auto found = cache.find(key);
  if (found == cache.end()) return std::nullopt;
  const CachedResult& entry = found->second;
  if (entry.fingerprint != fingerprint || steady_now >= entry.next_allowed) return std::nullopt;
  // A lookup begun exactly at the forced instant still serves; one begun any earlier does not,
  // even if it finished later.
  if (force && entry.started < *force) return std::nullopt;
  // A stored failure message has no windows to check, so it is repeated until next_allowed.
  if (const auto* reading = std::get_if<Snapshot>(&entry.result); reading && !reading_is_current(*reading, now))
    return std::nullopt;
  return entry.result;
}

std::shared_ptr<util::FifoMutex> connection_lock(ProvidersState& state, std::string_view key) {
  return state.connection_locks.lock_for(key);
}

std::string make_directory_key(CoreProvider provider, const std::filesystem::path& folder) {
  std::error_code error;
  // Resolving links and ".." gives two spellings of one folder the same key, and so the same lock
  // and cache entry. The error overload reports failure through the code instead of throwing.
  std::filesystem::path canonical = std::filesystem::canonical(folder, error);
  const std::string& text = error ? folder.native() : canonical.native();
  return std::string(core_provider_id(provider)) + ":" + util::sha256_hex(text);
}

ProviderError build_error_reply(ProvidersState& state, std::string message, std::string_view key,
                                const CredentialFingerprint& fingerprint, CoreProvider provider) {
  // The stores are visited one after the other, never nested, which keeps to one inner lock at a
  // time. An active cooldown found here also makes the reply "rate_limited", whatever the message
  // says.
  const auto retry_at =
      state.cooldowns.with([&](const CooldownStore& store) { return active_cooldown(store, key, fingerprint); });
  auto last = state.snapshots.with([&](const SnapshotStore& store) {
    return last_good_reading(store, key, fingerprint, provider, state.clock.unix_ms());
  });
  return make_provider_error(std::move(message), retry_at, std::move(last));
}

}  // namespace tallyvane::core
