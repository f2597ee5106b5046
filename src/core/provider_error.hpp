#pragma once
// The error reply of a failed core lookup: a code the page branches on, one English sentence,
// the retry time and, where still meaningful, the connection's last good reading.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error_code.hpp"
#include "core/snapshot.hpp"

namespace tallyvane::core {

struct ProviderError {
  ErrorCode code = ErrorCode::unavailable;  // always derived by make_provider_error
  std::string message;
  std::optional<std::int64_t> retry_at;  // Unix milliseconds
  std::optional<Snapshot> last_snapshot;  // already filtered

  bool operator==(const ProviderError&) const = default;
};

// The code follows from the other members: a retry time gives "rate_limited"; a message holding
// "sign-in", "Sign in" or "subscription", or the expired Codex token sentence, gives
// "sign_in_required"; anything else "unavailable".
ProviderError make_provider_error(std::string message, std::optional<std::int64_t> retry_at = std::nullopt,
                                  std::optional<Snapshot> last_snapshot = std::nullopt);

// Keeps, in order, the windows of an old reading that still mean something at `now`: a label
// under 100 bytes, a finite non-negative share, and a reset time after now (a young reading,
// at most 300,000 ms old, also keeps windows without a reset time).
void filter_stale_metrics(std::vector<Metric>& metrics, std::int64_t age, std::int64_t now);

// The rejection value: code, lastSnapshot (value form or null), message, retryAt (or null), in
// byte order of the member names.
nlohmann::json error_reply_to_value(const ProviderError& error);

// The text of error_reply_to_value, in the program's number forms.
std::string error_reply_text(const ProviderError& error);

}  // namespace tallyvane::core
