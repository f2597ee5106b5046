/*
 * Builds the usage requests for Claude and Cursor and turns one HTTP exchange into a reading or a
 * sentence, each with a delay in seconds. A builder makes the request, handle_usage_response sends
 * it and sorts the answer by status, and map_body takes a 2xx body through reception, JSON parsing
 * and the provider's mapping. A rate limit carries its own wait; other failures use the default
 * delay.
 */
#include "providers/usage_request.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/cooldown_store.hpp"
#include "core/network_error.hpp"
#include "providers/live_usage.hpp"
#include "util/json_read.hpp"

namespace tallyvane::providers {
namespace {

LookupOutcome failure(std::string_view message, std::uint64_t delay = k_usage_failure_delay) {
  return LookupOutcome{std::unexpected(std::string(message)), delay};
}

std::string bearer(std::string_view access_token) { return "Bearer " + std::string(access_token); }

// Nothing is inserted between the two parts and the path constants begin with a slash, so the
// address must end with the host.
std::string api_url(const config::HostSettings& hosts, core::CoreProvider provider, std::string_view path) {
  return std::string(hosts.address(core::core_provider_id(provider), k_api_host_role)) + std::string(path);
}

LookupOutcome map_body(const util::HttpResponse& response, core::CoreProvider provider, const util::Clock& clock) {
  switch (response.body_status) {
    case util::BodyStatus::complete:
      break;
    case util::BodyStatus::too_large:
      return failure(k_usage_response_too_large);
    case util::BodyStatus::read_failed:
    // A 2xx answer is useless without its body, so one that was not read fails like one that broke
    // off.
    case util::BodyStatus::not_read:
      return failure(k_usage_response_unreadable);
  }
  // A repeated member name does not make the whole answer unsupported; the last value counts.
  auto answer = util::parse_json(response.body, util::RepeatedMembers::allow_last_wins);
  if (!answer) return failure(k_usage_response_not_supported);
  // The clock is read after the body has arrived, so the mapping works from the time of receipt,
  // not of sending.
  auto reading = map_live_usage(provider, *answer, clock.unix_ms());
  if (!reading) return failure(reading.error());
  return LookupOutcome{std::move(*reading), k_usage_success_delay};
}

}  // namespace

std::string rate_limited_message(std::uint64_t seconds) {
  return fmt::format("{} Tallyvane will retry after {} seconds.", k_rate_limited_prefix, seconds);
}

util::HttpRequest build_claude_usage_request(const config::HostSettings& hosts, std::string_view access_token) {
  util::HttpRequest request;
  request.method = "GET";
  request.url = api_url(hosts, core::CoreProvider::claude, k_claude_usage_path);
  request.headers = {
      {"Authorization", bearer(access_token)},
      {"anthropic-beta", "oauth-2025-04-20"},
      {"Accept", "application/json"},
  };
  return request;
}

util::HttpRequest build_cursor_usage_request(const config::HostSettings& hosts, std::string_view access_token) {
  util::HttpRequest request;
  request.method = "POST";
  request.url = api_url(hosts, core::CoreProvider::cursor, k_cursor_usage_path);
  request.headers = {
      {"Connect-Protocol-Version", "1"},
      {"Content-Type", "application/json"},
      {"Authorization", bearer(access_token)},
      {"Accept", "application/json"},
  };
  // The content type announces JSON, so a call without parameters sends an empty object and not an
  // empty body.
  request.body = "{}";
  return request;
}

LookupOutcome handle_usage_response(const util::HttpClient& client, const util::HttpRequest& request,
                                    core::CoreProvider provider, const util::Clock& clock) {
  util::ReceiveOptions options;
  options.max_body_bytes = k_max_usage_body_bytes;
  auto response = client.send(request, options);
  if (!response) return failure(core::describe_network_error(response.error()));

  const long status = response->status;
  if (status == 401) return failure(k_sign_in_expired);
  if (status == 403) return failure(k_sign_in_cannot_read);
  if (status == 429) {
    // The same number goes into the sentence and the delay, so the user reads the wait that the
    // caller is given: 120 yields "retry after 120 seconds" and a delay of 120. The clock is
    // needed because Retry-After may hold a date instead of a count.
    const std::uint64_t seconds =
        core::retry_after_seconds(core::usable_retry_after(response->header("Retry-After")), clock.unix_ms());
    return failure(rate_limited_message(seconds), seconds);
  }
  if (status >= 200 && status <= 299) return map_body(*response, provider, clock);
  // Whatever is left, 3xx included, ends here with the default delay.
  return failure(fmt::format("The provider returned HTTP {}. Please try again later.", status));
}

}  // namespace tallyvane::providers
