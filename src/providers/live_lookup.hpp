#pragma once
// The two lookups that turn a credential into a usage reading. fetch_live_usage is the whole
// protocol of a live Claude or Cursor refresh of one profile folder: one lookup per folder at a
// time, no request during a cooldown, reuse of a recent result, a second sign-in read so that one
// account's numbers are never shown for another, and persistence of good readings.
// lookup_account_token_limits reads the usage for a supplied account token and leaves caching,
// cooldowns and persistence to its callers (the token refresh and the token connect).
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/core_provider.hpp"
#include "core/provider_error.hpp"
#include "core/providers_state.hpp"
#include "core/snapshot.hpp"
#include "credentials/stored_token.hpp"
#include "providers/usage_request.hpp"
#include "util/clock.hpp"

namespace tallyvane::providers {

inline constexpr std::string_view k_sign_in_changed =
    "Your provider sign-in changed. Refresh again to read the current account.";
inline constexpr std::string_view k_claude_tokens_not_supported = "Claude subscription tokens are not supported.";
inline constexpr std::string_view k_codex_token_lookup_incomplete = "The Codex token lookup could not complete.";
inline constexpr std::string_view k_account_token_cannot_read =
    "The account token has expired or cannot read subscription limits. Replace it in Connections.";
inline constexpr std::uint64_t k_codex_token_success_delay = 290;
inline constexpr std::size_t k_max_live_results = 16;

using LiveUsageResult = std::expected<core::Snapshot, core::ProviderError>;

// The live usage of Claude or Cursor for one profile folder, read with the sign-in the
// provider's app keeps there. Holds the folder's connection lock throughout. `default_folder` is
// handed to the sign-in read; `force` is the steady time of a forced refresh: a cached result
// counts only when its lookup started at or after it. Blocking: runs on the calling worker.
LiveUsageResult fetch_live_usage(core::ProvidersState& state, core::CoreProvider provider,
                                 const std::filesystem::path& folder, bool default_folder,
                                 std::optional<util::SteadyTime> force);

// How long a live result is reused: a Claude reading 59 s (29 s while its "Session" window is at
// least 75 and below 100 % used), anything else its delay, at most 300 s.
std::chrono::seconds live_result_lifetime(core::CoreProvider provider, const LookupOutcome& outcome);

// The usage for a supplied account token: Claude is refused, Codex runs the state's Codex token
// hook, Cursor the dashboard request, whose sign-in sentences become the account-token one.
// Takes no lock. Blocking: runs on the calling worker.
LookupOutcome lookup_account_token_limits(core::ProvidersState& state, const credentials::AccountToken& token,
                                          core::CoreProvider provider);

}  // namespace tallyvane::providers
