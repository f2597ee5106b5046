/*
 * Fetches usage with a credential and guards the shared state around each request.
 * fetch_live_usage takes the folder's lock, reads the sign-in, then tries the cooldown and the
 * result cache before it sends anything. After the request it reads the sign-in again, and only an
 * unchanged account lets the outcome reach the snapshots and the cache. Account tokens take the
 * shorter path through lookup_account_token_limits, which touches none of those stores.
 */
#include "providers/live_lookup.hpp"

#include <algorithm>
#include <limits>
#include <utility>
#include <variant>

#include "core/cooldown_store.hpp"
#include "core/snapshot_store.hpp"
#include "providers/codex_lookup_outcome.hpp"
#include "providers/codex_usage.hpp"
#include "providers/fingerprints.hpp"
#include "providers/live_usage.hpp"
#include "providers/local_sign_in.hpp"

namespace tallyvane::providers {
namespace {

using core::CoreProvider;

constexpr std::chrono::seconds k_claude_lifetime{59};
constexpr std::chrono::seconds k_claude_busy_session_lifetime{29};
// Caps only how long a result is reused. A stored cooldown keeps the full delay.
constexpr std::chrono::seconds k_max_lifetime{300};

SignInReaders sign_in_readers(const core::ReaderHooks& hooks) {
  return SignInReaders{hooks.read_claude_credentials, hooks.read_claude_account, hooks.read_cursor_sign_in};
}

// Whole seconds from now until `until`, rounded up; never negative.
std::int64_t seconds_until(std::int64_t until, std::int64_t now) {
  std::int64_t left = 0;
  // The subtraction overflows only for times extremely far apart; the sign of the true difference
  // then decides between the largest value and 0.
  if (__builtin_sub_overflow(until, now, &left)) left = until > now ? std::numeric_limits<std::int64_t>::max() : 0;
  left = std::max<std::int64_t>(left, 0);
  // Rounding up keeps a wait from ending early: 1500 ms gives 1 + 1 = 2 s. Adding 999 before
  // dividing could overflow at the largest value.
  return left / 1000 + (left % 1000 != 0 ? 1 : 0);
}

// Copies the outcome into what the cache holds: the reading, or just the error sentence. The full
// error reply is built anew each time a cached sentence is used.
std::variant<core::Snapshot, std::string> cached_form(const LookupOutcome& outcome) {
  if (outcome.result) return *outcome.result;
  return outcome.result.error();
}

// Each failure becomes an outcome with a delay: the hook's own delay when it gives one, else the
// usual failure delay. A missing hook and a throwing hook give the same sentence.
LookupOutcome lookup_codex_token(core::ProvidersState& state, const credentials::AccountToken& token) {
  const LookupOutcome incomplete{std::unexpected(std::string(k_codex_token_lookup_incomplete)), k_usage_failure_delay};
  if (!state.hooks.lookup_codex_token_limits) return incomplete;
  std::optional<CodexLookupOutcome> answer;
  // The hook runs another program; nothing of it may unwind into the calling task.
  try {
    answer = state.hooks.lookup_codex_token_limits(credentials::AccountToken(token));
  } catch (...) {
    return incomplete;
  }
  if (!*answer)
    return LookupOutcome{std::unexpected(std::move(answer->error().message)),
                         answer->error().retry_delay_seconds.value_or(k_usage_failure_delay)};
  auto reading = map_live_usage(CoreProvider::codex, normalize_codex_rate_limits(**answer), state.clock.unix_ms());
  if (!reading) return LookupOutcome{std::unexpected(std::move(reading.error())), k_usage_failure_delay};
  return LookupOutcome{std::move(*reading), k_codex_token_success_delay};
}

// Recognises sign-in failures by their wording, with case mattering, so rewording those sentences
// changes which ones lookup_account_token_limits replaces.
bool names_sign_in(std::string_view message) {
  return message.find("sign-in") != std::string_view::npos || message.starts_with("Sign in");
}

}  // namespace

// A successful Claude reading ignores its delay: a "Session" at 80 gives 29 s, while 74 or 100
// gives 59 s. A failed Claude lookup takes the last line like the other providers, so a delay of
// 900 gives 300 s.
std::chrono::seconds live_result_lifetime(CoreProvider provider, const LookupOutcome& outcome) {
  if (provider == CoreProvider::claude && outcome.result) {
    const bool busy_session =
        std::any_of(outcome.result->metrics.begin(), outcome.result->metrics.end(), [](const core::Metric& metric) {
          return metric.label == "Session" && metric.used_percent >= 75 && metric.used_percent < 100;
        });
    return busy_session ? k_claude_busy_session_lifetime : k_claude_lifetime;
  }
  // The minimum is taken on the unsigned value first, so a huge delay cannot overflow the signed
  // count of seconds.
  return std::chrono::seconds(std::min<std::uint64_t>(outcome.delay_seconds, k_max_lifetime.count()));
}

LiveUsageResult fetch_live_usage(core::ProvidersState& state, CoreProvider provider,
                                 const std::filesystem::path& folder, bool default_folder,
                                 std::optional<util::SteadyTime> force) {
  const std::string key = core::make_directory_key(provider, folder);
  // Held until the function returns, so a second caller for the same folder waits and can then
  // reuse the result this one cached.
  util::HeldKeyedLock held(core::connection_lock(state, key));
  const SignInReaders readers = sign_in_readers(state.hooks);

  auto sign_in = read_local_sign_in(readers, folder, provider, default_folder);
  if (!sign_in) return std::unexpected(core::make_provider_error(std::move(sign_in.error())));
  // Two fingerprints with different jobs: the cache is matched by token, while cooldowns,
  // snapshots and the check for a changed sign-in go by account.
  const CredentialFingerprint token = token_fingerprint(sign_in->access_token);
  const CredentialFingerprint account = sign_in->fingerprint;

  const auto cooldown = state.cooldowns.with(
      [&](const core::CooldownStore& store) { return core::active_cooldown(store, key, account); });
  if (cooldown) {
    const auto seconds = seconds_until(*cooldown, state.clock.unix_ms());
    return std::unexpected(core::build_error_reply(state, rate_limited_message(static_cast<std::uint64_t>(seconds)),
                                                   key, account, provider));
  }

  auto reused = state.live_results.with([&](const core::ResultCache& cache) {
    return core::reusable_cached_result(cache, key, token, force, state.clock.steady(), state.clock.unix_ms());
  });
  if (reused) {
    if (auto* message = std::get_if<std::string>(&*reused))
      return std::unexpected(core::build_error_reply(state, std::move(*message), key, account, provider));
    core::Snapshot reading = std::get<core::Snapshot>(std::move(*reused));
    // The label just read from the sign-in replaces the one stored with the cached reading.
    if (sign_in->plan_label) reading.plan = *sign_in->plan_label;
    return reading;
  }

  // Taken before the request, because a forced refresh compares against the start of a lookup. A
  // later time would let an answer requested before the force pass as fresh.
  const util::SteadyTime started = state.clock.steady();
  // Any provider other than Claude gets the Cursor request, matching how read_local_sign_in treats
  // it, so Codex must not be passed in.
  const util::HttpRequest request = provider == CoreProvider::claude
                                        ? build_claude_usage_request(state.hosts, sign_in->access_token)
                                        : build_cursor_usage_request(state.hosts, sign_in->access_token);
  LookupOutcome outcome = handle_usage_response(state.http, request, provider, state.clock);
  if (outcome.result && sign_in->plan_label) outcome.result->plan = *sign_in->plan_label;
  // Recorded before the second read, so it stands even when that read fails or shows another
  // account.
  if (!outcome.result && outcome.result.error().starts_with(k_rate_limited_prefix)) {
    state.cooldowns.with(
        [&](core::CooldownStore& store) { core::store_cooldown(store, key, account, outcome.delay_seconds); });
  }

  auto second = read_local_sign_in(readers, folder, provider, default_folder);
  if (!second) return std::unexpected(core::make_provider_error(std::move(second.error())));
  // The answer may belong to either account, so it is dropped along with the folder's cached
  // result, and the reply is built for the account now signed in.
  if (second->fingerprint != account) {
    state.live_results.with([&](core::ResultCache& cache) { core::remove_cached_result(cache, key); });
    return std::unexpected(
        core::build_error_reply(state, std::string(k_sign_in_changed), key, second->fingerprint, provider));
  }

  // Failures are not saved, so an earlier good snapshot is not overwritten by one.
  if (outcome.result)
    state.snapshots.with(
        [&](core::SnapshotStore& store) { core::save_snapshot(store, key, account, *outcome.result); });

  // Reuse is counted from the end of the request: started at 100 s, finished at 105 s with a
  // lifetime of 59 s, the entry runs until 164 s.
  const util::SteadyTime now = state.clock.steady();
  const auto lifetime = live_result_lifetime(provider, outcome);
  state.live_results.with([&](core::ResultCache& cache) {
    std::erase_if(cache, [&](const auto& entry) { return entry.second.next_allowed <= now; });
    // If 16 unexpired entries remain, all are dropped. That costs extra requests later but keeps
    // the cache bounded.
    if (cache.size() >= k_max_live_results) cache.clear();
    core::insert_cached_result(cache, key, core::CachedResult{cached_form(outcome), started, now + lifetime, token});
  });

  if (outcome.result) return std::move(*outcome.result);
  return std::unexpected(core::build_error_reply(state, std::move(outcome.result.error()), key, account, provider));
}

LookupOutcome lookup_account_token_limits(core::ProvidersState& state, const credentials::AccountToken& token,
                                          CoreProvider provider) {
  switch (provider) {
    case CoreProvider::claude:
      return LookupOutcome{std::unexpected(std::string(k_claude_tokens_not_supported)), k_usage_failure_delay};
    case CoreProvider::codex:
      return lookup_codex_token(state, token);
    case CoreProvider::cursor: {
      LookupOutcome outcome = handle_usage_response(
          state.http, build_cursor_usage_request(state.hosts, token.access_token), provider, state.clock);
      // The provider's sentence speaks of a sign-in, which does not fit a supplied token, so it is
      // swapped; the delay stays as it was.
      if (!outcome.result && names_sign_in(outcome.result.error()))
        outcome.result = std::unexpected(std::string(k_account_token_cannot_read));
      return outcome;
    }
  }
  return LookupOutcome{std::unexpected(std::string(k_claude_tokens_not_supported)), k_usage_failure_delay};
}

}  // namespace tallyvane::providers
