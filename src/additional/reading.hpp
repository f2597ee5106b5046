#pragma once
// One reading of an additional provider, what a usage mapper hands back, the error reply, and
// the two JSON forms in which they leave the back end.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "additional/catalog.hpp"
#include "core/error_code.hpp"
#include "core/metric.hpp"

namespace tallyvane::additional {

struct Amount {
  std::string label;
  double value = 0;                     // may be negative; not finite is written as null
  std::optional<std::string> currency;  // three upper-case letters for money
  std::string unit;                     // "requests", "credits", ...; empty for money

  bool operator==(const Amount&) const = default;
};

struct AdditionalSnapshot {
  std::string id;
  std::string name;
  std::optional<std::string> plan;
  std::vector<core::Metric> metrics;
  std::vector<Amount> amounts;
  std::int64_t fetched_at = 0;  // Unix milliseconds
  bool cached = false;          // true only on the last reading attached to an error reply
  std::optional<std::string> notice;
  bool warning = false;
};

// What a vendor usage mapper fills. It counts as a result only with a metric or an amount.
struct MappedUsage {
  std::vector<core::Metric> metrics;
  std::vector<Amount> amounts;
  std::optional<std::string> plan;
  std::optional<std::string> notice;
  bool warning = false;
};

// The engine's errors carry the core's codes.
using core::ErrorCode;
using core::error_code_text;

struct ProviderError {
  ErrorCode code = ErrorCode::unavailable;
  std::string message;  // one English sentence
  std::optional<std::int64_t> retry_at;
  std::optional<AdditionalSnapshot> last_snapshot;
};

// A fresh reading of `spec`: its id and name, fetchedAt = `now_ms`, nothing else.
AdditionalSnapshot new_additional_snapshot(const ProviderSpec& spec, std::int64_t now_ms);

// Code "unavailable" with `message`, no retry time, no last reading.
ProviderError unavailable_error(std::string message);

// Compact JSON text, members in the order id, name, plan, metrics, amounts, fetchedAt, cached,
// notice, warning; plan and notice are null when absent.
std::string write_additional_snapshot(const AdditionalSnapshot& reading);

// Adds the member "amounts" (objects of label, value, currency, unit) to `object`.
void amount_value(nlohmann::json& object, const std::vector<Amount>& amounts);

// The same members and null rules as the text form, as a JSON object value.
nlohmann::json additional_snapshot_value(const AdditionalSnapshot& reading);

// The rejection value of a failed command: {code, message, retryAt, lastSnapshot}, as JSON text.
// Text that cannot be written (invalid UTF-8) gives a JSON string holding the writer's error.
std::string write_provider_error(const ProviderError& error);

}  // namespace tallyvane::additional
