#pragma once
// The usage window shared by every reading (core and additional providers), with its two JSON
// forms: the text form written member by member, and the value form built as a JSON tree.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/json_writer.hpp"

namespace tallyvane::core {

struct Metric {
  std::string label;
  double used_percent = 0;                      // may exceed 100; not finite is written as null
  std::optional<std::int64_t> reset_at;         // Unix milliseconds; null when unknown
  std::optional<std::uint64_t> period_minutes;  // left out when unknown

  bool operator==(const Metric&) const = default;
};

// Writes the member "metrics" (an array of metric objects in the order label, usedPercent,
// resetAt, periodMinutes) into the object `writer` is writing.
void metrics_to_json(util::JsonWriter& writer, const std::vector<Metric>& metrics);

// Adds the member "metrics" to `object` with the same members and null/omission rules.
void metric_value(nlohmann::json& object, const std::vector<Metric>& metrics);

// Adds the member "fetchedAt" (integer milliseconds) to `object`.
void put_fetched_at(nlohmann::json& object, std::int64_t fetched_at);

// A finite number, or null.
nlohmann::json finite_or_null(double value);

}  // namespace tallyvane::core
