#pragma once
// One usage read of an additional provider whose source is "api": its catalogue requests sent
// one after the other under one of the four API permits, each answer classified, a cooldown
// stored when the vendor rate-limits, and the answers handed to the vendor's usage mapper.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "additional/additional_state.hpp"
#include "additional/reading.hpp"
#include "core/credential.hpp"

namespace tallyvane::additional {

inline constexpr std::uint64_t k_max_usage_response_bytes = 1'048'576;
inline constexpr std::int64_t k_min_cooldown_ms = 30'000;
// How long a read waits for a permit: as long as the page waits for a refresh.
inline constexpr std::chrono::seconds k_permit_wait{120};

inline constexpr std::string_view k_refreshes_unavailable = "Provider refreshes are unavailable.";
inline constexpr std::string_view k_cooldown_active_message =
    "The provider is limiting usage requests. Wait for its retry time.";
inline constexpr std::string_view k_rate_limited_message = "The provider is limiting usage requests.";
inline constexpr std::string_view k_credential_refused_message =
    "This credential cannot read the provider's usage data. Check its permissions or replace it.";
inline constexpr std::string_view k_response_too_large = "The provider usage response is too large.";
inline constexpr std::string_view k_response_unreadable = "The provider usage response could not be read.";
inline constexpr std::string_view k_response_unsupported = "The provider usage response has an unsupported format.";
inline constexpr std::string_view k_partial_reading_notice =
    "Some provider fields are unavailable for this credential. Available values are shown.";
// The host settings have no address yet for some providers; reading one must not blame the
// user's network.
inline constexpr std::string_view k_no_address_message = "Tallyvane has no address for this provider in this build.";

// Whether every request of the entry has an address.
bool has_request_addresses(const ProviderSpec& spec);

// The read: a reading (cached false; flagged by `warning` and a notice when some requests failed
// but the mapper still found values), or the error reply for the page. A request without an
// address fails with k_no_address_message, nothing sent. `credential` is the
// cleaned key, or for a scoped provider the JSON text with the access token and the scope value.
std::expected<AdditionalSnapshot, ProviderError> read_additional_provider(AdditionalState& state,
                                                                          const ProviderSpec& spec,
                                                                          std::string_view credential);

// Completes an error reply: `retryAt` becomes the end of the provider's active cooldown for this
// credential (or none), and `lastSnapshot` the cached reading of the same credential when it is at
// most 300,000 ms old, marked cached and without the windows that have reset.
ProviderError check_cooldown_and_cache(AdditionalState& state, std::string_view provider_id,
                                       const core::CredentialFingerprint& fingerprint, ProviderError error);

}  // namespace tallyvane::additional
