/*
 * Takes a provider command from catalogue lookup through the provider's lock to the reply for the
 * page, turning each failure into a rejection on the way. Connect and refresh split on the
 * provider's source: a local one goes straight to its reader, while an API one passes through
 * credential, provider list, request and reading cache. A cached reading is tied to the
 * fingerprint of the key that fetched it, so a new key does not inherit the old key's reading.
 * Calls into the credential store run through util::run_blocking_job.
 */
#include "additional/additional_commands.hpp"

#include "additional/request_engine.hpp"
#include "credentials/messages.hpp"
#include "credentials/saved_connection_matches.hpp"
#include "credentials/saved_connections.hpp"
#include "util/blocking_job.hpp"

namespace tallyvane::additional {
namespace {

namespace messages = credentials::messages;

using Reading = std::expected<AdditionalSnapshot, ProviderError>;

platform::CommandResult reply_reading(const AdditionalSnapshot& reading) {
  return platform::JsonText{write_additional_snapshot(reading)};
}

platform::CommandResult reject_error(const ProviderError& error) {
  return std::unexpected(platform::CommandError::object(write_provider_error(error)));
}

// Wraps a plain sentence in the provider-error object, so that connect and refresh reject with one
// shape whether the failure came from a request or from a check here. Forget rejects with the bare
// sentence instead.
platform::CommandResult reject_unavailable(std::string message) {
  return reject_error(unavailable_error(std::move(message)));
}

// The wait becomes a fixed deadline on the steady clock, so changes to the system time do not
// stretch it. The caller must keep the result in a local variable until it returns; dropping it
// early would let another command for the same provider in between the steps.
std::optional<HeldProviderLock> lock_provider(AdditionalState& state, std::string_view provider_id) {
  return HeldProviderLock::acquire(provider_lock(state.provider_locks, provider_id),
                                   std::chrono::steady_clock::now() + k_provider_lock_wait);
}

bool is_api(const ProviderSpec& spec) { return spec.source == "api"; }

// The catalogue entry of a provider that connect and refresh may read: ready, and for one read
// by requests with an address for each, said before any credential is looked at.
std::expected<std::reference_wrapper<const ProviderSpec>, std::string> find_ready(const AdditionalState& state,
                                                                                  std::string_view provider_id) {
  auto found = state.catalog.find(provider_id);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!found->get().is_ready()) return std::unexpected(std::string(messages::k_provider_under_review));
  if (is_api(*found) && !has_request_addresses(*found)) return std::unexpected(std::string(k_no_address_message));
  // The reference points into the catalogue, which keeps its entries for its whole life, so
  // callers may hold it across lock waits and requests.
  return *found;
}

}  // namespace

std::expected<std::string, std::string> read_provider_credential(const credentials::CredentialStore& store,
                                                                 std::string_view provider_id) {
  return util::run_blocking_job([&] { return credentials::open_provider_credential_job(store, provider_id); },
                                k_credential_unreadable);
}

platform::CommandResult refresh_additional_provider(const AdditionalCommandServices& services,
                                                    std::string_view provider_id,
                                                    bool force_refresh) {
  AdditionalState& state = services.state;
  // Taken before the lock: a refresh that waited may take the reading of one that began after it.
  std::optional<util::SteadyTime> forced_at;
  if (force_refresh) forced_at = state.clock.steady();

  auto found = find_ready(state, provider_id);
  if (!found) return reject_unavailable(std::move(found.error()));
  const ProviderSpec& spec = *found;
  auto held = lock_provider(state, spec.id);
  if (!held) return reject_unavailable(std::string(k_refreshes_unavailable));

  // Local sources have no saved key, so there is no fingerprint to file a reading under: they are
  // read anew each time and skip the cache.
  if (!is_api(spec)) {
    Reading reading = state.readers.read_local(state, spec);
    return reading ? reply_reading(*reading) : reject_error(reading.error());
  }

  auto credential = read_provider_credential(services.store, spec.id);
  if (!credential) return reject_unavailable(std::move(credential.error()));
  // Taken from the key as saved now. It selects the cached reading here and is compared again
  // after the request.
  const core::CredentialFingerprint fingerprint = core::credential_fingerprint(*credential);
  if (auto reused = state.readings.find_reusable(spec.id, fingerprint, forced_at, state.clock)) {
    return reply_reading(*reused);
  }

  // Comes after the cache lookup, so a reused reading costs no list refresh. The refreshed copy
  // shapes the requests, while lock, credential and cache keep using the id of the catalogue
  // entry.
  const ProviderSpec effective = state.provider_list.refresh_provider_list(state.http, spec);
  // Noted before the request, because a forced refresh is judged by when a reading began, not by
  // when it ended. If a refresh is asked for at second 100 and waits, a reading begun at 105 may
  // serve it, but one begun at 95 is too old.
  const util::SteadyTime started_at = state.clock.steady();
  Reading reading = read_additional_provider(state, effective, *credential);
  if (!reading) return reject_error(reading.error());

  // A key replaced or removed while the request ran never has its reading shown or cached.
  auto current = read_provider_credential(services.store, spec.id);
  // A failed second read counts as a change, since the key can no longer be shown to be the same.
  if (!current || core::credential_fingerprint(*current) != fingerprint) {
    return reject_unavailable(std::string(k_credential_changed));
  }
  state.readings.insert(spec.id, *reading, started_at, fingerprint, state.clock.steady());
  return reply_reading(*reading);
}

// The order matters: checks that need no network come first, then the read that proves the key,
// then the page's own save, then the keyring, and last the cache. A failure at any step returns at
// once, so the later steps do not happen.
platform::CommandResult connect_additional_provider(const AdditionalCommandServices& services,
                                                    std::string_view provider_id,
                                                    std::string_view token,
                                                    const std::optional<credentials::ChannelSender>& ready,
                                                    std::optional<std::string_view> generation) {
  AdditionalState& state = services.state;
  // Checked before the lock and for local providers too, although only the save of an API key uses
  // it. Without a generation the check is skipped.
  if (generation && !credentials::is_valid_generation(*generation)) {
    return reject_unavailable(std::string(messages::k_connection_settings_unavailable));
  }
  auto found = find_ready(state, provider_id);
  if (!found) return reject_unavailable(std::move(found.error()));
  const ProviderSpec& spec = *found;
  auto held = lock_provider(state, spec.id);
  if (!held) return reject_unavailable(std::string(k_refreshes_unavailable));

  if (!is_api(spec)) {
    Reading reading = state.readers.read_local(state, spec);
    if (!reading) return reject_error(reading.error());
    // The token is not used for a local provider; the reading and the page's confirmation are all
    // that connecting needs.
    if (!services.changes.request_connection_change_with_snapshot(ready, additional_snapshot_value(*reading))) {
      return reject_unavailable(std::string(messages::k_connection_settings_unavailable));
    }
    return reply_reading(*reading);
  }

  // The cleaned key, not the raw token, goes into the request, the keyring and the fingerprint.
  // Using the raw one for any of them could make the fingerprint differ from the one a later
  // refresh computes.
  auto credential = core::normalize_provider_credential(token);
  if (!credential) return reject_unavailable(std::move(credential.error()));
  // Nothing goes out (the provider list, the key to the provider) without a keyring to keep the key.
  auto can_save = util::run_blocking_job(
      [&] { return credentials::check_can_save(services.store, credentials::CredentialKind::provider_key); },
      k_credential_not_saved);
  if (!can_save) return reject_unavailable(std::move(can_save.error()));
  const ProviderSpec effective = state.provider_list.refresh_provider_list(state.http, spec);
  const util::SteadyTime started_at = state.clock.steady();
  Reading reading = read_additional_provider(state, effective, *credential);
  if (!reading) return reject_error(reading.error());

  // The key is written only once the page has stored the connection.
  if (!services.changes.request_connection_change_with_snapshot(ready, additional_snapshot_value(*reading))) {
    return reject_unavailable(std::string(messages::k_connection_settings_unavailable));
  }
  auto saved = util::run_blocking_job(
      [&]() -> std::expected<void, std::string> {
        return credentials::save_provider_credential_job(services.store, spec.id, *credential, generation);
      },
      k_credential_not_saved);
  if (!saved) return reject_unavailable(std::move(saved.error()));

  // Filed only after the save succeeded, under the same fingerprint a refresh will compute from
  // the saved key, so a refresh soon after connecting may reuse this reading.
  state.readings.insert(spec.id, *reading, started_at, core::credential_fingerprint(*credential), state.clock.steady());
  return reply_reading(*reading);
}

platform::CommandResult forget_additional_provider(const AdditionalCommandServices& services,
                                                   std::string_view provider_id,
                                                   const std::optional<credentials::ChannelSender>& ready) {
  AdditionalState& state = services.state;
  // Looks in the catalogue directly rather than through find_ready, so a provider that is not
  // ready, or has no request addresses, can still be forgotten.
  auto found = state.catalog.find(provider_id);
  if (!found) return platform::reject(found.error());
  const ProviderSpec& spec = *found;
  auto held = lock_provider(state, spec.id);
  if (!held) return platform::reject(k_credential_not_removed);

  // The page goes first: if it does not confirm, key, cached reading and cooldown all stay as they
  // were.
  if (!services.changes.request_connection_change(ready))
    return platform::reject(messages::k_connection_settings_unavailable);
  if (is_api(spec)) {
    auto removed = util::run_blocking_job(
        [&]() -> std::expected<void, std::string> {
          return credentials::remove_provider_credential_job(services.store, spec.id);
        },
        k_credential_not_removed);
    if (!removed) return platform::reject(removed.error());
  }
  // Reached only when the key is gone or there was none to remove; a failed removal returns above
  // and keeps both records. The lock is still held, so no refresh can file a reading between these
  // steps.
  state.readings.remove(spec.id);
  state.cooldowns.with([&](core::CooldownStore& store) { core::remove_cooldown(store, spec.id); });
  return platform::reply_null();
}

}  // namespace tallyvane::additional
