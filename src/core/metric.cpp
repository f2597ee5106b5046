/*
 * Gives usage windows their JSON in two ways, streamed through a writer or built as a tree. Both
 * must change together, since they carry the same members and both leave out an unknown period but
 * write an unknown reset time as null.
 */
#include "core/metric.hpp"

#include <cmath>

namespace tallyvane::core {

void metrics_to_json(util::JsonWriter& writer, const std::vector<Metric>& metrics) {
  writer.key("metrics").begin_array();
  for (const Metric& metric : metrics) {
    writer.begin_object();
    writer.key("label").string(metric.label);
    writer.key("usedPercent").number(metric.used_percent);
    writer.key("resetAt").optional_integer(metric.reset_at);
    if (metric.period_minutes) writer.key("periodMinutes").unsigned_integer(*metric.period_minutes);
    writer.end_object();
  }
  writer.end_array();
}

// JSON has no form for NaN or infinity, so the null is chosen here and does not depend on the
// serializer.
nlohmann::json finite_or_null(double value) { return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(); }

void metric_value(nlohmann::json& object, const std::vector<Metric>& metrics) {
  nlohmann::json array = nlohmann::json::array();
  for (const Metric& metric : metrics) {
    nlohmann::json entry = nlohmann::json::object();
    entry["label"] = metric.label;
    entry["usedPercent"] = finite_or_null(metric.used_percent);
    entry["resetAt"] = metric.reset_at ? nlohmann::json(*metric.reset_at) : nlohmann::json();
    if (metric.period_minutes) entry["periodMinutes"] = *metric.period_minutes;
    array.push_back(std::move(entry));
  }
  // Assignment replaces a "metrics" member the object already had.
  object["metrics"] = std::move(array);
}

void put_fetched_at(nlohmann::json& object, std::int64_t fetched_at) { object["fetchedAt"] = fetched_at; }

}  // namespace tallyvane::core
