/*
 * Answers a refresh from a cooldown or a recent result where it can, and asks the provider
 * otherwise. The entry function at the end picks a path. A saved token runs under its connection's
 * lock and shares the cooldowns, results and snapshots in the state; a Codex folder runs under the
 * lock of its own slot, which holds that folder's last outcome. Both paths take a fingerprint of
 * the credential before the lookup and compare it afterwards, so an answer fetched for one account
 * is not shown for another.
 */
#include "refresh/refresh_provider.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>
#include <variant>

#include "core/cooldown_store.hpp"
#include "core/credential.hpp"
#include "core/snapshot_store.hpp"
#include "credentials/messages.hpp"
#include "providers/codex_lookup_outcome.hpp"
#include "providers/codex_usage.hpp"
#include "providers/fingerprints.hpp"
#include "providers/live_lookup.hpp"
#include "providers/live_usage.hpp"
#include "providers/profile_folders.hpp"
#include "refresh/account_token_commands.hpp"

namespace tallyvane::refresh {
namespace {

using RefreshResult = std::expected<core::Snapshot, core::ProviderError>;
using SlotResult = std::variant<core::Snapshot, core::ProviderError>;

// now + seconds in Unix milliseconds, saturating.
std::int64_t retry_time(std::int64_t now, std::uint64_t seconds) {
  // Both limits are tested before the arithmetic, so neither the product nor the sum can overflow.
  // With now at 1,000,000 and 5 seconds the result is 1,005,000; a delay too large to express in
  // milliseconds gives the maximum for a positive now.
  constexpr std::int64_t k_max = std::numeric_limits<std::int64_t>::max();
  const std::int64_t delay = seconds > static_cast<std::uint64_t>(k_max / 1000) ? k_max : static_cast<std::int64_t>(seconds) * 1000;
  return now > k_max - delay ? k_max : now + delay;
}

RefreshResult fail(std::string_view message) {
  return std::unexpected(core::make_provider_error(std::string(message)));
}

RefreshResult from_slot(const SlotResult& result) {
  if (const auto* reading = std::get_if<core::Snapshot>(&result)) return *reading;
  return std::unexpected(std::get<core::ProviderError>(result));
}

// --- saved account token ---------------------------------------------------------------------

core::CredentialFingerprint saved_token_fingerprint(const credentials::AccountToken& token) {
  return core::credential_fingerprint(token.access_token, token.account_id.value_or(""));
}

// The lock is held from the first read of the token until the result is cached, so a second
// refresh of the same connection waits and can then find what the first one stored.
RefreshResult refresh_token(core::ProvidersState& state, core::CoreProvider provider,
                            std::optional<util::SteadyTime> force) {
  const auto key = token_connection_key(provider);
  if (!key) return fail(credentials::messages::k_claude_token_connection_refused);
  util::HeldKeyedLock held(core::connection_lock(state, *key));

  auto token = read_saved_token(state.hooks, provider);
  if (!token) return fail(token.error());
  const core::CredentialFingerprint fingerprint = saved_token_fingerprint(*token);

  // Checked before the cache and without looking at `force`, so a forced refresh does not get past
  // a cooldown either.
  const bool cooling = state.cooldowns.with(
      [&](const core::CooldownStore& store) { return core::active_cooldown(store, *key, fingerprint).has_value(); });
  if (cooling) {
    return std::unexpected(core::build_error_reply(state, std::string(k_cooldown_active), *key, fingerprint, provider));
  }

  auto reused = state.token_results.with([&](const core::ResultCache& cache) {
    return core::reusable_cached_result(cache, *key, fingerprint, force, state.clock.steady(), state.clock.unix_ms());
  });
  if (reused) {
    if (auto* reading = std::get_if<core::Snapshot>(&*reused)) return std::move(*reading);
    // A cached failure is just its text, so the full error reply is built anew each time it is
    // reused.
    return std::unexpected(
        core::build_error_reply(state, std::get<std::string>(std::move(*reused)), *key, fingerprint, provider));
  }

  // Taken before the lookup and kept in the cache entry, which thus records when the question was
  // asked and not when the answer came.
  const util::SteadyTime started = state.clock.steady();
  providers::LookupOutcome outcome = providers::lookup_account_token_limits(state, *token, provider);
  // A rate limit is recognised by the prefix of the error text. The cooldown is stored before the
  // token is read again, under the fingerprint that was sent, so it stays recorded even if the
  // token has changed since.
  if (!outcome.result && outcome.result.error().starts_with(providers::k_rate_limited_prefix)) {
    state.cooldowns.with(
        [&](core::CooldownStore& store) { core::store_cooldown(store, *key, fingerprint, outcome.delay_seconds); });
  }

  // The token may have been replaced or forgotten meanwhile (another window, a stale page): the
  // answer then belongs to a token that is no longer the connection's.
  auto again = read_saved_token(state.hooks, provider);
  // A token that can no longer be read counts as changed. The connection's cached result goes too,
  // and neither a snapshot nor a new entry is stored.
  if (!again || saved_token_fingerprint(*again) != fingerprint) {
    state.token_results.with([&](core::ResultCache& cache) { core::remove_cached_result(cache, *key); });
    return fail(k_saved_token_changed);
  }

  // A failed lookup leaves the snapshot saved earlier untouched.
  if (outcome.result) {
    state.snapshots.with(
        [&](core::SnapshotStore& store) { core::save_snapshot(store, *key, fingerprint, *outcome.result); });
  }
  const util::SteadyTime now = state.clock.steady();
  // Failures are cached like readings. The delay counts from the end of the lookup: with 60
  // seconds, the entry's second time lies 60 seconds after `now`, however long the lookup took.
  state.token_results.with([&](core::ResultCache& cache) {
    core::CachedResult entry{outcome.result ? std::variant<core::Snapshot, std::string>(*outcome.result)
                                            : std::variant<core::Snapshot, std::string>(outcome.result.error()),
                             started, core::steady_after(now, outcome.delay_seconds), fingerprint};
    core::insert_cached_result(cache, *key, std::move(entry));
  });
  // The snapshot store and the cache were given the result above, so it may be moved out only
  // here.
  if (outcome.result) return std::move(*outcome.result);
  return std::unexpected(
      core::build_error_reply(state, std::move(outcome.result.error()), *key, fingerprint, provider));
}

// --- Codex profile folder --------------------------------------------------------------------

std::shared_ptr<core::LookupSlot> take_slot(core::ProvidersState& state, const std::string& key) {
  return state.codex_slots.with([&](core::LookupSlots& slots) {
    // A use count of 1 means that the map alone holds the slot. One still held by a refresh must
    // stay, or another refresh of that folder would get a new slot and run beside it. With 16
    // slots all in use, the map therefore grows to 17.
    if (slots.size() >= k_max_codex_slots && !slots.contains(key)) {
      std::erase_if(slots, [](const auto& entry) { return entry.second.use_count() == 1; });
    }
    auto& slot = slots[key];
    if (!slot) slot = std::make_shared<core::LookupSlot>();
    return slot;
  });
}

// The slot's outcome when it may answer this refresh; the caller holds the slot's lock.
std::optional<SlotResult> reusable_slot_result(const core::LookupSlot& slot,
                                               const std::optional<core::CredentialFingerprint>& account,
                                               util::SteadyTime start, std::optional<util::SteadyTime> force,
                                               util::SteadyTime steady_now, std::int64_t now) {
  // Two missing fingerprints compare equal, so a folder without a readable sign-in can still reuse
  // its own last outcome.
  if (!slot.result || slot.fingerprint != account) return std::nullopt;
  const SlotResult& result = *slot.result;
  if (const auto* error = std::get_if<core::ProviderError>(&result);
      error && error->retry_at && *error->retry_at > now) {
    return result;  // still rate limited, forced or not
  }
  // A lookup that finished while this refresh waited for the slot, or one that began after the
  // user asked for this refresh.
  if (force ? slot.started >= *force : slot.finished >= start) return result;
  // Age alone lets a reading through here, never an error. The limit is 290 seconds, exclusive: a
  // reading 289.9 seconds old is reused, one of exactly 290 is not.
  if (!force && account) {
    if (const auto* reading = std::get_if<core::Snapshot>(&result);
        reading && core::reading_is_current(*reading, now) &&
        steady_now - slot.finished < std::chrono::seconds(k_codex_reuse_seconds + 1)) {
      return result;
    }
  }
  return std::nullopt;
}

// A delay that is present makes the caller report a retry time; without one the message is passed
// on as a plain error.
struct CodexFailure {
  std::string message;
  std::optional<std::uint64_t> retry_delay_seconds;
};

std::expected<core::Snapshot, CodexFailure> look_up_codex(core::ProvidersState& state,
                                                          const std::filesystem::path& folder) {
  std::optional<providers::CodexLookupOutcome> answer;
  try {
    // A hook that is not set and a hook that throws both leave `answer` empty and end in the same
    // message.
    if (state.hooks.lookup_codex_cli_limits) answer = state.hooks.lookup_codex_cli_limits(folder);
  } catch (...) {
    answer.reset();
  }
  if (!answer) return std::unexpected(CodexFailure{std::string(k_codex_lookup_incomplete), std::nullopt});
  // The optional tells whether the lookup answered at all, the value inside it whether it
  // succeeded; hence the double dereference below.
  if (!*answer) return std::unexpected(CodexFailure{answer->error().message, answer->error().retry_delay_seconds});
  auto reading =
      providers::map_live_usage(core::CoreProvider::codex, providers::normalize_codex_rate_limits(**answer),
                                state.clock.unix_ms());
  if (!reading) return std::unexpected(CodexFailure{std::move(reading.error()), std::nullopt});
  return std::move(*reading);
}

RefreshResult refresh_codex_folder(core::ProvidersState& state, const std::filesystem::path& folder,
                                   std::optional<util::SteadyTime> force) {
  // Taken before waiting for the slot, so an outcome that another refresh finishes during the wait
  // counts as new enough for this one.
  const util::SteadyTime start = state.clock.steady();
  const std::optional<core::CredentialFingerprint> account = providers::fingerprint_codex_sign_in(folder);
  const std::string key = core::make_directory_key(core::CoreProvider::codex, folder);
  const std::shared_ptr<core::LookupSlot> slot = take_slot(state, key);
  // Held through the lookup, so refreshes of one folder run one after another. `slot` is declared
  // first and so outlives the guard, which must unlock a mutex that still exists.
  std::lock_guard slot_lock(slot->lock);

  // Cooldowns are stored per fingerprint, so without a sign-in there is none to find. This reply
  // leaves the slot as it was.
  if (account) {
    const auto until = state.cooldowns.with(
        [&](const core::CooldownStore& store) { return core::active_cooldown(store, key, *account); });
    if (until) return std::unexpected(core::make_provider_error(std::string(k_cooldown_active), until));
  }
  if (auto reused = reusable_slot_result(*slot, account, start, force, state.clock.steady(), state.clock.unix_ms())) {
    return from_slot(*reused);
  }

  const util::SteadyTime started = state.clock.steady();
  auto outcome = look_up_codex(state, folder);
  RefreshResult reply;
  // Tested before the outcome is looked at: after a changed sign-in neither the reading nor a
  // cooldown from this lookup is kept.
  if (providers::fingerprint_codex_sign_in(folder) != account) {
    reply = fail(k_codex_sign_in_changed);  // the answer may be another account's
  } else if (outcome) {
    reply = std::move(*outcome);
  } else if (!outcome.error().retry_delay_seconds) {
    reply = fail(outcome.error().message);
  } else {
    const std::uint64_t delay = *outcome.error().retry_delay_seconds;
    std::optional<std::int64_t> until;
    if (account) {
      // The time is read back from the store, so this reply names the same retry time as the
      // cooldown check of later refreshes.
      until = state.cooldowns.with([&](core::CooldownStore& store) {
        core::store_cooldown(store, key, *account, delay);
        return core::active_cooldown(store, key, *account);
      });
    }
    // Without a fingerprint no cooldown was stored. The time computed here still holds back later
    // refreshes, because the slot keeps the error and its retry time.
    if (!until) until = retry_time(state.clock.unix_ms(), delay);
    reply = std::unexpected(core::make_provider_error(std::move(outcome.error().message), until));
  }

  // Failures are stored as well, with the fingerprint from before the lookup. After a changed
  // sign-in the next refresh carries another fingerprint, so it does not match this outcome and
  // asks again.
  slot->result = reply ? SlotResult(*reply) : SlotResult(reply.error());
  slot->started = started;
  slot->finished = state.clock.steady();
  slot->fingerprint = account;
  return reply;
}

}  // namespace

std::expected<core::Snapshot, core::ProviderError> refresh_core_provider(core::ProvidersState& state,
                                                                         const RefreshRequest& request,
                                                                         const platform::Environment& environment) {
  std::optional<util::SteadyTime> force;
  // Force is kept as a moment and not as a flag, so a lookup that another refresh began after this
  // point can still answer the request.
  if (request.force_refresh) force = state.clock.steady();
  // Comes before the live Claude check, so Claude in token mode gets the refusal in
  // `refresh_token` and not the hint about live usage.
  if (request.token_mode) return refresh_token(state, request.provider, force);
  if (request.provider == core::CoreProvider::claude && !request.claude_live) return fail(k_claude_live_disabled);

  auto folder = providers::resolve_provider_directory(request.provider, request.config_directory, environment);
  if (!folder) return fail(folder.error());
  if (request.provider == core::CoreProvider::codex) return refresh_codex_folder(state, *folder, force);
  // The fourth argument is true when the request named no folder and the default one is in use.
  return providers::fetch_live_usage(state, request.provider, *folder, !request.config_directory.has_value(), force);
}

}  // namespace tallyvane::refresh
