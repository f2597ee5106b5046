#pragma once
// One refresh of a core connection, the protocol around every core lookup: it picks the path
// (saved account token, live Claude, Cursor profile, Codex profile), serialises lookups per
// connection, answers from cooldowns and recent results instead of asking the provider again,
// records cooldowns when a provider limits requests, refuses to show an account's data when the
// sign-in changed while the lookup ran, and persists token readings for the last-good fallback.
// Blocking: runs on the calling pool thread, lookups included.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/core_provider.hpp"
#include "core/provider_error.hpp"
#include "core/providers_state.hpp"
#include "core/snapshot.hpp"
#include "platform/known_folders.hpp"

namespace tallyvane::refresh {

inline constexpr std::string_view k_claude_live_disabled =
    "Enable live Claude usage in Connections to read live limits. Local history remains available.";
inline constexpr std::string_view k_cooldown_active = "The provider is limiting requests. Wait for the retry time.";
inline constexpr std::string_view k_saved_token_changed = "The saved account token changed during refresh. Try again.";
inline constexpr std::string_view k_codex_lookup_incomplete = "The Codex quota lookup could not complete.";
inline constexpr std::string_view k_codex_sign_in_changed =
    "Your Codex sign-in changed. Refresh again to read the current account.";

// At this many slots, a refresh of a new folder first drops the slots no refresh uses.
inline constexpr std::size_t k_max_codex_slots = 16;
// A Codex reading of the same sign-in is reused for this many whole seconds after its lookup.
inline constexpr std::int64_t k_codex_reuse_seconds = 289;

struct RefreshRequest {
  core::CoreProvider provider = core::CoreProvider::codex;
  std::optional<std::string> config_directory;  // none: the provider's default folder
  bool token_mode = false;
  bool claude_live = false;
  bool force_refresh = false;
};

// The reading, or the error reply of the connection.
std::expected<core::Snapshot, core::ProviderError> refresh_core_provider(core::ProvidersState& state,
                                                                         const RefreshRequest& request,
                                                                         const platform::Environment& environment);

}  // namespace tallyvane::refresh
