#pragma once
// The one process-wide record through which every core-provider command reaches shared
// resources. Built once by the setup hook, before any command runs; handed to handlers as their
// `service` argument.
//
// Lock order: a connection's lock (connection_lock) or a Codex slot's lock is taken first and
// held for the whole refresh or credential change; inside it the other locks below are taken one
// at a time, for in-memory work and the small file rewrites only, and never while a provider is
// asked.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "config/hosts.hpp"
#include "core/cooldown_store.hpp"
#include "core/core_provider.hpp"
#include "core/provider_error.hpp"
#include "core/reader_hooks.hpp"
#include "core/snapshot.hpp"
#include "core/snapshot_store.hpp"
#include "util/clock.hpp"
#include "util/fifo_mutex.hpp"
#include "util/http_client.hpp"
#include "util/synchronized.hpp"

namespace tallyvane::core {

// A finished lookup kept for reuse. Entries are only ever replaced whole; the callers decide
// when one may be reused.
struct CachedResult {
  std::variant<Snapshot, std::string> result;  // the reading, or a failed lookup's message
  util::SteadyTime started;       // when the lookup that produced it began
  util::SteadyTime next_allowed;  // reuse instead of a new lookup until then
  CredentialFingerprint fingerprint{};
};

using ResultCache = std::map<std::string, CachedResult, std::less<>>;

// The previous entry of the key, if any. The caller holds the cache's lock.
std::optional<CachedResult> insert_cached_result(ResultCache& cache, std::string key, CachedResult entry);
// The removed entry, if any. The caller holds the cache's lock.
std::optional<CachedResult> remove_cached_result(ResultCache& cache, std::string_view key);

// `seconds` after `from`; a far-off delay is cut to a year so the time point cannot overflow.
inline util::SteadyTime steady_after(util::SteadyTime from, std::uint64_t seconds) {
  constexpr std::uint64_t k_year = 366ull * 24 * 3600;
  return from + std::chrono::seconds(std::min(seconds, k_year));
}

// Whether no window of the reading has a reset time at or before `now`.
bool reading_is_current(const Snapshot& reading, std::int64_t now);

// A copy of the key's result when it may stand in for a new lookup: made for this credential,
// `steady_now` before its next_allowed, begun at or after a forced refresh's instant when there
// is one, and for a reading, current at `now`. The caller holds the cache's lock.
std::optional<std::variant<Snapshot, std::string>> reusable_cached_result(const ResultCache& cache, std::string_view key,
                                                                          const CredentialFingerprint& fingerprint,
                                                                          std::optional<util::SteadyTime> force,
                                                                          util::SteadyTime steady_now, std::int64_t now);

// The outcome of the last lookup of one Codex profile folder; its lock is held by the refresh
// that uses the slot, and guards the members below it.
struct LookupSlot {
  util::FifoMutex lock;
  std::optional<std::variant<Snapshot, ProviderError>> result;  // none: new slot
  std::optional<CredentialFingerprint> fingerprint;  // the account's, read when that lookup began
  util::SteadyTime started;
  util::SteadyTime finished;
};

using LookupSlots = std::map<std::string, std::shared_ptr<LookupSlot>, std::less<>>;

struct ProvidersState {
  ProvidersState(util::HttpClient client, ReaderHooks reader_hooks, CooldownStore cooldown_store,
                 SnapshotStore snapshot_store, util::Clock state_clock = {},
                 config::HostSettings host_settings = config::HostSettings::builtin())
      : http(std::move(client)),
        hooks(std::move(reader_hooks)),
        cooldowns(std::move(cooldown_store)),
        snapshots(std::move(snapshot_store)),
        clock(std::move(state_clock)),
        hosts(std::move(host_settings)) {}
  ProvidersState(const ProvidersState&) = delete;
  ProvidersState& operator=(const ProvidersState&) = delete;

  const util::HttpClient http;  // thread-safe, shared
  const ReaderHooks hooks;
  util::Synchronized<ResultCache, util::FifoMutex> token_results;  // "token:codex", "token:cursor"
  util::Synchronized<ResultCache, util::FifoMutex> live_results;   // Claude and Cursor profile keys
  util::KeyedLocks connection_locks;
  util::Synchronized<LookupSlots> codex_slots;
  util::Synchronized<CooldownStore> cooldowns;   // usage-cooldowns-v2.json
  util::Synchronized<SnapshotStore> snapshots;   // quota-snapshots-v1.json
  const util::Clock clock;
  const config::HostSettings hosts;  // the Claude and Cursor API hosts ("api" role)
};

// The shared lock of one connection key, created when absent; entries nobody references are
// dropped first. Waiters on one key are served in arrival order.
std::shared_ptr<util::FifoMutex> connection_lock(ProvidersState& state, std::string_view key);

// The connection key of a profile folder: the provider id, ":" and the SHA-256 (hex) of the
// folder's canonical path. On Linux the path's bytes are hashed as they are: no case folding and
// no separator rewriting, because the file system is case-sensitive and "\" is an ordinary file
// name character. A folder that cannot be made canonical (it does not exist, say) is hashed as
// given.
std::string make_directory_key(CoreProvider provider, const std::filesystem::path& folder);

// The error reply of a failed lookup of `key`: the active cooldown for this credential as the
// retry time, and the saved reading of the same connection, provider and credential when it is
// at most a day old, has a plan of at most 120 bytes and at most 16 windows, and keeps at least
// one window through filter_stale_metrics. Never writes either store.
ProviderError build_error_reply(ProvidersState& state, std::string message, std::string_view key,
                                const CredentialFingerprint& fingerprint, CoreProvider provider);

}  // namespace tallyvane::core
