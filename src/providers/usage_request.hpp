#pragma once
// The one HTTPS exchange that reads Claude's and Cursor's live usage: the two usage requests, and
// the handling of whatever comes back (any status, a transport failure, a body too large or not
// JSON) as a reading or one sentence for the user, with the seconds before the provider may be
// asked again. Keeps no state; the live lookups decide what to cache, cool down and persist.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "config/hosts.hpp"
#include "core/core_provider.hpp"
#include "core/snapshot.hpp"
#include "util/clock.hpp"
#include "util/http_client.hpp"

namespace tallyvane::providers {

struct LookupOutcome {
  std::expected<core::Snapshot, std::string> result;  // the reading, or one English sentence
  std::uint64_t delay_seconds = 30;                   // a proposal: the callers cap it where they use it
};

inline constexpr std::string_view k_claude_usage_path = "/api/oauth/usage";
inline constexpr std::string_view k_cursor_usage_path = "/aiserver.v1.DashboardService/GetCurrentPeriodUsage";
// The role of the host table under the owners "claude" and "cursor": "https://" and the host.
inline constexpr std::string_view k_api_host_role = "api";
inline constexpr std::uint64_t k_max_usage_body_bytes = 1'048'576;
inline constexpr std::uint64_t k_usage_success_delay = 300;
inline constexpr std::uint64_t k_usage_failure_delay = 30;

// Every rate-limit sentence starts with this; a failure that does is recorded as a cooldown.
inline constexpr std::string_view k_rate_limited_prefix = "The provider is limiting requests.";
inline constexpr std::string_view k_sign_in_expired = "Your sign-in has expired. Sign in again using the provider app.";
inline constexpr std::string_view k_sign_in_cannot_read =
    "Your sign-in cannot read usage limits. Sign in again using the provider app.";
inline constexpr std::string_view k_usage_response_unreadable = "The provider response could not be read.";
inline constexpr std::string_view k_usage_response_too_large = "The provider response is unexpectedly large.";
inline constexpr std::string_view k_usage_response_not_supported = "The provider response format is not supported.";

// "The provider is limiting requests. Tallyvane will retry after {seconds} seconds."
std::string rate_limited_message(std::uint64_t seconds);

// GET {claude api host}/api/oauth/usage with, in this order, Authorization (Bearer),
// anthropic-beta and Accept. No I/O.
util::HttpRequest build_claude_usage_request(const config::HostSettings& hosts, std::string_view access_token);

// POST {cursor api host}/aiserver.v1.DashboardService/GetCurrentPeriodUsage with, in this order,
// Connect-Protocol-Version, Content-Type for the body "{}", Authorization (Bearer) and Accept.
// No I/O.
util::HttpRequest build_cursor_usage_request(const config::HostSettings& hosts, std::string_view access_token);

// Sends the request and turns the answer into an outcome: 401 and 403 the sign-in sentences,
// 429 the rate-limit sentence with its Retry-After (visible ASCII or tab only), a 2xx body read
// up to 1 MiB and mapped for `provider`, any other status "The provider returned HTTP {}...",
// a transport failure describe_network_error. Only 2xx bodies are read. Never fails otherwise.
LookupOutcome handle_usage_response(const util::HttpClient& client, const util::HttpRequest& request,
                                    core::CoreProvider provider, const util::Clock& clock);

}  // namespace tallyvane::providers
