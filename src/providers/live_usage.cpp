/*
 * Maps a provider's usage answer to a snapshot. map_live_usage picks the provider's window reader
 * and hands the windows to finish_live_usage, which rejects an empty result and fills in the
 * identity, plan and time. Only the Cursor reader can fail with a sentence of its own, which is
 * passed on unchanged.
 */
#include "providers/live_usage.hpp"

#include <utility>

#include "providers/claude_usage.hpp"
#include "providers/codex_usage.hpp"
#include "providers/cursor_usage.hpp"
#include "providers/usage_values.hpp"
#include "util/json_read.hpp"
#include "util/utf8.hpp"

namespace tallyvane::providers {
namespace {

constexpr std::size_t k_plan_max_bytes = 80;

// The limit counts bytes, not characters. next_code_point moves `at` forward, so the loop has no
// step of its own, and text that does not decode is refused. "Pro" passes, while "Pro" followed by
// a newline fails on 0x0a.
bool usable_plan(std::string_view text) {
  if (text.empty() || text.size() > k_plan_max_bytes) return false;
  for (std::size_t at = 0; at < text.size();) {
    auto c = util::next_code_point(text, at);
    if (!c) return false;
    if (*c <= 0x1f || (*c >= 0x7f && *c <= 0x9f)) return false;
  }
  return true;
}

}  // namespace

std::string usage_plan(const nlohmann::json& answer) {
  const std::string* candidate = util::find_string_member(&answer, "plan_type");
  // Only a `plan_type` that is missing or not a string leads here. An empty or overlong one does
  // not fall back to `membershipType` but ends as "Subscription".
  if (!candidate) candidate = util::find_string_member(&answer, "membershipType");
  if (candidate && usable_plan(*candidate)) return *candidate;
  return "Subscription";
}

std::expected<core::Snapshot, std::string> finish_live_usage(core::CoreProvider provider, const nlohmann::json& answer,
                                                             UsageWindows windows, std::int64_t fetched_at) {
  // Read before the windows are moved from below. A Claude answer without windows is still a
  // reading when it has a spent value.
  const bool spent_extra = windows.claude_extra_usage && windows.claude_extra_usage->spent;
  if (windows.metrics.empty() && !(provider == core::CoreProvider::claude && spent_extra))
    return std::unexpected(std::string(k_no_usage_limits));

  const ProviderIdentity identity = provider_identity(provider);
  core::Snapshot reading;
  reading.id = provider;
  reading.name = identity.name;
  reading.color = identity.color;
  reading.initials = identity.initials;
  // For a folder's live lookup this is provisional: fetch_live_usage overwrites it when the
  // sign-in carries a plan label.
  reading.plan = usage_plan(answer);
  reading.metrics = std::move(windows.metrics);
  reading.fetched_at = fetched_at;
  if (provider == core::CoreProvider::codex) reading.codex_account = codex_account(answer);
  if (provider == core::CoreProvider::claude) reading.claude_extra_usage = std::move(windows.claude_extra_usage);
  return reading;
}

std::expected<core::Snapshot, std::string> map_live_usage(core::CoreProvider provider, const nlohmann::json& answer,
                                                          std::int64_t now_ms) {
  switch (provider) {
    case core::CoreProvider::codex:
      // The empty braces leave the extra usage unset, as only Claude's reader supplies it.
      return finish_live_usage(provider, answer, {codex_usage_windows(answer), {}}, now_ms);
    case core::CoreProvider::claude:
      return finish_live_usage(provider, answer, claude_usage_windows(answer), now_ms);
    case core::CoreProvider::cursor: {
      auto metrics = cursor_usage_windows(answer);
      if (!metrics) return std::unexpected(std::move(metrics.error()));
      return finish_live_usage(provider, answer, {std::move(*metrics), {}}, now_ms);
    }
  }
  return std::unexpected(std::string(k_no_usage_limits));
}

}  // namespace tallyvane::providers
