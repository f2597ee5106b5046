/*
 * Builds the error reply and trims the old reading offered with it. The code is derived from the
 * message and the retry time, so rewording a message elsewhere can change the code the page
 * receives.
 */
#include "core/provider_error.hpp"

#include <cmath>

#include "util/json_writer.hpp"

namespace tallyvane::core {
namespace {

constexpr std::string_view k_expired_codex_token = "Your Codex account token expired. Replace it in Connections.";
constexpr std::int64_t k_young_reading_ms = 300'000;
constexpr std::size_t k_max_label_bytes = 99;

ErrorCode code_for(const std::string& message, bool has_retry_time) {
  // A retry time wins over the wording: even a "Sign in" message is then reported as rate limited.
  if (has_retry_time) return ErrorCode::rate_limited;
  for (std::string_view marker : {"sign-in", "Sign in", "subscription"})
    if (message.find(marker) != std::string::npos) return ErrorCode::sign_in_required;
  // This sentence holds none of the markers above, so it has to match whole.
  if (message == k_expired_codex_token) return ErrorCode::sign_in_required;
  return ErrorCode::unavailable;
}

}  // namespace

ProviderError make_provider_error(std::string message, std::optional<std::int64_t> retry_at,
                                  std::optional<Snapshot> last_snapshot) {
  ProviderError error;
  // Must run before the next statement, which moves the message away.
  error.code = code_for(message, retry_at.has_value());
  error.message = std::move(message);
  error.retry_at = retry_at;
  error.last_snapshot = std::move(last_snapshot);
  return error;
}

void filter_stale_metrics(std::vector<Metric>& metrics, std::int64_t age, std::int64_t now) {
  const bool young = age <= k_young_reading_ms;
  std::erase_if(metrics, [&](const Metric& metric) {
    if (metric.label.size() > k_max_label_bytes) return true;
    if (!std::isfinite(metric.used_percent) || metric.used_percent < 0) return true;
    // Without a reset time only age can tell: at 300,000 ms the window stays, at 300,001 it goes.
    // A negative age would count as young, so the caller rules it out first.
    if (!metric.reset_at) return !young;
    return *metric.reset_at <= now;
  });
}

nlohmann::json error_reply_to_value(const ProviderError& error) {
  nlohmann::json value = nlohmann::json::object();
  value["code"] = error_code_text(error.code);
  value["message"] = error.message;
  value["retryAt"] = error.retry_at ? nlohmann::json(*error.retry_at) : nlohmann::json();
  value["lastSnapshot"] = error.last_snapshot ? snapshot_value(*error.last_snapshot) : nlohmann::json();
  return value;
}

std::string error_reply_text(const ProviderError& error) { return util::write_json_value(error_reply_to_value(error)); }

}  // namespace tallyvane::core
