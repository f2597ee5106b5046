/*
 * Connects, reads and forgets saved account tokens, and answers the command to unlock a saved
 * connection. Connecting holds a per-connection lock through a fixed order: honour a cooldown,
 * make sure the token can be kept, try it at the provider, have the change confirmed, write it,
 * then update the cooldowns, snapshots and cached results. Forgetting takes the same lock and
 * clears the same three stores once the files are removed. Storage work runs in blocking jobs,
 * each with its own sentence for a job that fails.
 */
#include "refresh/account_token_commands.hpp"

#include "core/cooldown_store.hpp"
#include "core/credential.hpp"
#include "core/snapshot_store.hpp"
#include "credentials/messages.hpp"
#include "credentials/token_check.hpp"
#include "providers/live_lookup.hpp"
#include "providers/usage_request.hpp"
#include "refresh/refresh_provider.hpp"
#include "util/blocking_job.hpp"

namespace tallyvane::refresh {
namespace {

namespace messages = credentials::messages;

// connect_account_token refuses in this object form; the other two commands use platform::reject
// with a plain sentence.
platform::CommandResult reject_with(const core::ProviderError& error) {
  return std::unexpected(platform::CommandError::object(core::error_reply_text(error)));
}

platform::CommandResult fail(std::string message) { return reject_with(core::make_provider_error(std::move(message))); }

}  // namespace

// The key under which a token connection's lock, cooldown, snapshot and cached result are filed,
// such as "token:codex". Claude has none, and that nullopt is what makes connecting and forgetting
// refuse it.
std::optional<std::string> token_connection_key(core::CoreProvider provider) {
  if (provider == core::CoreProvider::claude) return std::nullopt;
  return "token:" + std::string(core::core_provider_id(provider));
}

std::expected<credentials::AccountToken, std::string> read_saved_token(const core::ReaderHooks& hooks,
                                                                       core::CoreProvider provider) {
  // The job captures its arguments by reference, so it must have ended by the time
  // run_blocking_job returns.
  return util::run_blocking_job(
      [&]() -> std::expected<credentials::AccountToken, std::string> {
        // An unset hook gives the same sentence as a failed job, so callers have one case to
        // handle.
        if (!hooks.read_saved_account_token) return std::unexpected(std::string(messages::k_saved_token_job_failed));
        return hooks.read_saved_account_token(provider);
      },
      messages::k_saved_token_job_failed);
}

std::expected<void, std::string> save_account_token_job(const credentials::CredentialStore& store,
                                                        core::CoreProvider provider,
                                                        const credentials::AccountToken& token,
                                                        const std::optional<std::string>& generation) {
  const std::string name(core::core_provider_id(provider));
  // Text and path must both be ready before anything is written, so a token that cannot be
  // serialised does not reach the write.
  auto json = credentials::stored_token_to_json(credentials::StoredToken{name, token, generation});
  if (!json) return std::unexpected(std::string(messages::k_token_not_secured));
  auto path = credentials::token_file_path(store, name);
  if (!path) return std::unexpected(std::move(path.error()));
  return credentials::write_token_file(store, *path, *json, credentials::CredentialKind::account_token);
}

std::expected<void, std::string> remove_account_token_job(const credentials::CredentialStore& store,
                                                          core::CoreProvider provider) {
  auto path = credentials::token_file_path(store, core::core_provider_id(provider));
  if (!path) return std::unexpected(std::move(path.error()));
  return credentials::remove_token_files(*path);
}

platform::CommandResult connect_account_token(const AccountTokenServices& services, core::CoreProvider provider,
                                              std::string_view token, const std::optional<std::string>& account_id,
                                              const std::optional<std::string>& generation,
                                              const std::optional<credentials::ChannelSender>& ready) {
  // A missing generation is allowed; one that is present must be valid, because it is stored
  // beside the token.
  if (generation && !credentials::is_valid_generation(*generation)) {
    return fail(std::string(messages::k_connection_settings_unavailable));
  }
  // From here on the normalized token is used and not the argument, so the fingerprint, the lookup
  // and the saved file all refer to the same credential.
  auto checked = credentials::normalize_account_token(
      provider, token, account_id ? std::optional<std::string_view>(*account_id) : std::nullopt);
  if (!checked) return fail(std::move(checked.error()));
  const auto key = token_connection_key(provider);
  if (!key) return fail(std::string(messages::k_claude_token_refused));

  core::ProvidersState& state = services.state;
  // Held until the function returns, through the lookup and the confirmation, so another connect
  // or forget for this key cannot slip in between trying the token and saving it.
  util::HeldKeyedLock held(core::connection_lock(state, *key));
  // Passed along with the cooldown, snapshot and cached result stored below, which ties them to
  // this token and account id. A missing id counts as empty text.
  const core::CredentialFingerprint fingerprint =
      core::credential_fingerprint(checked->access_token, checked->account_id.value_or(""));

  // Looked up under the lock, so a cooldown left by a connect that has just finished is seen
  // before the provider is asked again.
  const bool cooling = state.cooldowns.with(
      [&](const core::CooldownStore& store) { return core::active_cooldown(store, *key, fingerprint).has_value(); });
  if (cooling) {
    return reject_with(core::build_error_reply(state, std::string(k_cooldown_active), *key, fingerprint, provider));
  }

  // The lookup sends the token to the provider: without a keyring to keep it, say so first.
  auto can_save = util::run_blocking_job(
      [&] { return credentials::check_can_save(services.store, credentials::CredentialKind::account_token); },
      messages::k_token_not_saved_job);
  if (!can_save) return fail(std::move(can_save.error()));

  // The token is tried before it is saved. The delay in the outcome serves later either as the
  // length of a cooldown or as the lifetime of the cached result.
  providers::LookupOutcome outcome = providers::lookup_account_token_limits(state, *checked, provider);
  if (!outcome.result) {
    // A refused token is never saved and the page is not asked; only a rate limit leaves a trace.
    if (outcome.result.error().starts_with(providers::k_rate_limited_prefix)) {
      // Stored before the error reply is built, since build_error_reply is given the same state
      // and key.
      state.cooldowns.with(
          [&](core::CooldownStore& store) { core::store_cooldown(store, *key, fingerprint, outcome.delay_seconds); });
    }
    return reject_with(core::build_error_reply(state, std::move(outcome.result.error()), *key, fingerprint, provider));
  }

  // Asked only once the provider has accepted the token, and before the write, so a refusal leaves
  // the saved token as it was.
  if (auto confirmed = services.changes.request_connection_change(ready); !confirmed) {
    return fail(std::move(confirmed.error()));
  }
  auto saved = util::run_blocking_job(
      [&] { return save_account_token_job(services.store, provider, *checked, generation); },
      messages::k_token_not_saved_job);
  // Returning here skips the updates below, so a failed save does not record the new token's
  // reading as that of the connection.
  if (!saved) return fail(std::move(saved.error()));

  const core::Snapshot& reading = *outcome.result;
  // The token is saved by now and no later step can refuse. A cooldown from an earlier attempt
  // would only hold back a connection that has just worked.
  state.cooldowns.with([&](core::CooldownStore& store) { core::remove_cooldown(store, *key); });
  state.snapshots.with([&](core::SnapshotStore& store) {
    core::remove_saved_snapshot(store, *key);
    core::save_snapshot(store, *key, fingerprint, reading);
  });
  // One clock reading serves both times in the cached result, so the span between them comes from
  // delay_seconds alone. The steady clock keeps that span unaffected by changes to the system
  // time.
  const util::SteadyTime now = state.clock.steady();
  state.token_results.with([&](core::ResultCache& cache) {
    core::insert_cached_result(
        cache, *key, core::CachedResult{reading, now, core::steady_after(now, outcome.delay_seconds), fingerprint});
  });
  return platform::JsonText{core::snapshot_reply(reading)};
}

platform::CommandResult forget_account_token(const AccountTokenServices& services, core::CoreProvider provider,
                                             const std::optional<credentials::ChannelSender>& ready) {
  const auto key = token_connection_key(provider);
  if (!key) return platform::reject(messages::k_claude_token_connection_refused);

  core::ProvidersState& state = services.state;
  util::HeldKeyedLock held(core::connection_lock(state, *key));
  // Confirmed before the removal, so a refusal leaves the token files and the stores in place.
  if (auto confirmed = services.changes.request_connection_change(ready); !confirmed) {
    return platform::reject(confirmed.error());
  }
  auto removed = util::run_blocking_job([&] { return remove_account_token_job(services.store, provider); },
                                        messages::k_token_not_removed_job);
  if (!removed) return platform::reject(removed.error());

  // Cleared only after the files are gone: a failed removal returns above and keeps the state of
  // the connection. If these entries stayed, the key would still lead to the reading of a
  // forgotten token.
  state.token_results.with([&](core::ResultCache& cache) { core::remove_cached_result(cache, *key); });
  state.snapshots.with([&](core::SnapshotStore& store) { core::remove_saved_snapshot(store, *key); });
  state.cooldowns.with([&](core::CooldownStore& store) { core::remove_cooldown(store, *key); });
  return platform::reply_null();
}

platform::CommandResult unlock_saved_connection(const credentials::ProviderFinder& find_provider,
                                                std::string_view connection_id) {
  // Both outcomes are refusals. An id that resolves gives the fixed macOS sentence as the job's
  // value, one that does not gives the resolver's reason as its error, and the return below
  // rejects with whichever is set.
  auto answer = util::run_blocking_job(
      [&]() -> std::expected<std::string, std::string> {
        auto name = credentials::resolve_saved_connection(find_provider, connection_id);
        if (!name) return std::move(name.error());
        return std::string(messages::k_keychain_macos_only);
      },
      messages::k_keychain_incomplete);
  return platform::reject(answer ? *answer : answer.error());
}

}  // namespace tallyvane::refresh
