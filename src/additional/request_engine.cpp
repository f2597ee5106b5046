/*
 * Reads one provider's usage and gives back a snapshot or a ProviderError.
 * read_additional_provider takes a permit, stops early while a cooldown runs, sends the endpoints
 * one after another through prepare_request and exchange, and hands the collected answers to the
 * mapper. The cooldown store and the reading cache in AdditionalState are shared between calls and
 * consulted by provider id and credential fingerprint. The cache is only read here; a new reading
 * is returned without being stored in it.
 */
#include "additional/request_engine.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "additional/provider_request.hpp"
#include "core/cooldown_store.hpp"
#include "core/network_error.hpp"
#include "util/json_read.hpp"

namespace tallyvane::additional {
namespace {

ProviderError failure(ErrorCode code, std::string_view message, std::optional<std::int64_t> retry_at = std::nullopt) {
  return ProviderError{code, std::string(message), retry_at, std::nullopt};
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum))
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return sum;
}

// Stays at the limit in place of overflowing: subtracting a negative can only pass the maximum,
// subtracting a positive only the minimum, so the sign of b picks the side.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t difference = 0;
  if (__builtin_sub_overflow(a, b, &difference))
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return difference;
}

// Sends one request and classifies its outcome: the answer's JSON value, or the failure.
std::expected<nlohmann::json, ProviderError> exchange(const AdditionalState& state, const util::HttpRequest& request) {
  util::ReceiveOptions options;
  options.max_body_bytes = k_max_usage_response_bytes;
  auto response = state.http.send(request, options);
  if (!response) {
    return std::unexpected(failure(ErrorCode::unavailable, core::describe_network_error(response.error())));
  }

  // The status is judged before the body, so a refused credential is reported as such even when
  // the answer's body was too large or unread.
  const long status = response->status;
  if (status == 401 || status == 403) {
    return std::unexpected(failure(ErrorCode::sign_in_required, k_credential_refused_message));
  }
  if (status == 429) {
    // The retry time is absolute: with now at 1,000,000 ms and 60 seconds to wait, it is 1,060,000
    // ms.
    const std::int64_t now = state.clock.unix_ms();
    const std::uint64_t seconds =
        core::retry_after_seconds(core::usable_retry_after(response->header("Retry-After")), now);
    return std::unexpected(failure(ErrorCode::rate_limited, k_rate_limited_message,
                                   saturating_add(now, static_cast<std::int64_t>(seconds) * 1000)));
  }
  if (status < 200 || status > 299) {
    return std::unexpected(
        failure(ErrorCode::unavailable, fmt::format("The provider usage request failed (HTTP {}).", status)));
  }
  switch (response->body_status) {
    case util::BodyStatus::complete:
      break;
    case util::BodyStatus::too_large:
      return std::unexpected(failure(ErrorCode::unavailable, k_response_too_large));
    case util::BodyStatus::read_failed:
    case util::BodyStatus::not_read:
      return std::unexpected(failure(ErrorCode::unavailable, k_response_unreadable));
  }
  auto value = util::parse_json(response->body, util::RepeatedMembers::allow_last_wins);
  if (!value) return std::unexpected(failure(ErrorCode::unavailable, k_response_unsupported));
  return std::move(*value);
}

// The request of one endpoint, or the sentence that fails it before anything is sent.
std::expected<util::HttpRequest, std::string> prepare_request(const ProviderSpec& spec, const Endpoint& endpoint,
                                                              std::string_view credential, std::int64_t now_ms) {
  if (endpoint.url.empty()) return std::unexpected(std::string(k_no_address_message));
  auto resolved = resolve_request_credential(spec, credential);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  return build_provider_request(spec, endpoint, *resolved, now_ms);
}

// A rate limit's retry time becomes a cooldown of at least 30 seconds for this credential.
void store_rate_limit(AdditionalState& state, std::string_view provider_id,
                      const core::CredentialFingerprint& fingerprint,
                      std::int64_t retry_at) {
  // A retry time 45,900 ms ahead is passed on as 45 whole seconds. One that has already passed
  // gives a negative wait, which the minimum lifts; without it the cast to unsigned would make
  // that wait huge.
  const std::int64_t wait_ms = std::max(saturating_sub(retry_at, state.clock.unix_ms()), k_min_cooldown_ms);
  const auto seconds = static_cast<std::uint64_t>(wait_ms / 1000);
  state.cooldowns.with(
      [&](core::CooldownStore& store) { core::store_cooldown(store, std::string(provider_id), fingerprint, seconds); });
}

}  // namespace

// An entry without requests gives true, since there is no address to miss.
bool has_request_addresses(const ProviderSpec& spec) {
  return std::all_of(spec.requests.begin(), spec.requests.end(),
                     [](const Endpoint& endpoint) { return !endpoint.url.empty(); });
}

// Completes an error before it leaves. Its retry time is replaced by the cooldown now stored, or
// cleared when there is none, so a new rate limit must be stored before this call. The last
// reading is chosen more loosely than for reuse: expires_at is not looked at, so a reading 295 s
// old can still be attached, and metrics that have reset are removed instead of ruling it out.
ProviderError check_cooldown_and_cache(AdditionalState& state, std::string_view provider_id,
                                       const core::CredentialFingerprint& fingerprint, ProviderError error) {
  error.retry_at = state.cooldowns.with(
      [&](const core::CooldownStore& store) { return core::active_cooldown(store, provider_id, fingerprint); });
  error.last_snapshot.reset();
  auto cached = state.readings.find(provider_id);
  const std::int64_t now = state.clock.unix_ms();
  if (cached && cached->fingerprint == fingerprint && cached->snapshot.fetched_at <= now &&
      saturating_sub(now, cached->snapshot.fetched_at) <= k_max_reused_reading_age_ms) {
    AdditionalSnapshot last = std::move(cached->snapshot);
    last.cached = true;
    std::erase_if(last.metrics, [&](const core::Metric& metric) { return metric.reset_at && *metric.reset_at <= now; });
    error.last_snapshot = std::move(last);
  }
  return error;
}

std::expected<AdditionalSnapshot, ProviderError> read_additional_provider(AdditionalState& state,
                                                                          const ProviderSpec& spec,
                                                                          std::string_view credential) {
  // The permit stays in scope until the function returns, so it spans all the requests. Getting
  // none returns at once, without a look at cooldown or cache.
  auto permit =
      Permit<k_api_lookup_permits>::acquire(state.api_lookup_permits, std::chrono::steady_clock::now() + k_permit_wait);
  if (!permit) return std::unexpected(unavailable_error(std::string(k_refreshes_unavailable)));

  const core::CredentialFingerprint fingerprint = core::credential_fingerprint(credential);
  const bool cooling_down = state.cooldowns.with(
      [&](const core::CooldownStore& store) { return core::active_cooldown(store, spec.id, fingerprint).has_value(); });
  if (cooling_down) {
    return std::unexpected(check_cooldown_and_cache(state, spec.id, fingerprint,
                                                    failure(ErrorCode::rate_limited, k_cooldown_active_message)));
  }

  UsageResponses responses;
  std::vector<ProviderError> failures;
  for (const Endpoint& endpoint : spec.requests) {
    // Prepared for every request, so a bad credential fails each request alike.
    auto request = prepare_request(spec, endpoint, credential, state.clock.unix_ms());
    std::expected<nlohmann::json, ProviderError> answer =
        request ? exchange(state, *request) : std::unexpected(unavailable_error(std::move(request.error())));
    if (answer) {
      responses.insert_or_assign(endpoint.key, std::move(*answer));
      continue;
    }
    ProviderError& failed = answer.error();
    if (failed.retry_at) store_rate_limit(state, spec.id, fingerprint, *failed.retry_at);
    const bool rate_limited = failed.code == ErrorCode::rate_limited;
    failures.push_back(std::move(failed));
    if (rate_limited) break;  // asking again now would only prolong the limit
  }

  // The time is taken after the last request, so the reading's age counts from the end of the
  // read.
  AdditionalSnapshot reading = new_additional_snapshot(spec, state.clock.unix_ms());
  // Called even when some or all requests failed: the mapper decides whether the answers suffice.
  auto mapped = state.readers.map_usage(spec.id, responses);
  if (mapped) {
    reading.plan = std::move(mapped->plan);
    reading.metrics = std::move(mapped->metrics);
    reading.amounts = std::move(mapped->amounts);
    reading.notice = std::move(mapped->notice);
    reading.warning = mapped->warning || !failures.empty();
    // The mapper's own notice is kept; the warning flag still shows that a request failed.
    if (!failures.empty() && !reading.notice) reading.notice = std::string(k_partial_reading_notice);
    return reading;
  }
  // The first failure is the one reported. If request one gives HTTP 500 and request two 429, the
  // code is unavailable, yet retry_at carries the cooldown that the 429 stored.
  ProviderError error = failures.empty() ? unavailable_error(std::move(mapped.error())) : std::move(failures.front());
  return std::unexpected(check_cooldown_and_cache(state, spec.id, fingerprint, std::move(error)));
}

}  // namespace tallyvane::additional
