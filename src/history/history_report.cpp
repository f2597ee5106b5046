/*
 * Turns a finished report into one JSON object, driving a single writer from top to bottom, so the
 * fields appear in the order of the calls. The scalar fields come first, then the days and the
 * models in the order the report holds them; nothing is sorted or summed here. Costs take their
 * own path through shortest_decimal, so that one without a finite value ends up as null.
 */
#include "history/history_report.hpp"

#include <charconv>
#include <cmath>

#include "history/pricing.hpp"
#include "util/json_writer.hpp"

namespace tallyvane::history {

std::optional<std::string> shortest_decimal(double value) {
  // to_chars would write "inf" or "nan" here, and neither is a JSON number.
  if (!std::isfinite(value)) return std::nullopt;
  // Ample room: the shortest form of a double needs at most 24 characters, as in
  // "-2.2250738585072014e-308".
  char buffer[64];
  // Without a format, to_chars gives the shortest text, fixed or scientific, that round-trips.
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (error != std::errc{}) return std::nullopt;
  return std::string(buffer, end);
}

std::string history_report_json(const HistoryReport& report) {
  util::JsonWriter json;
  json.begin_object();
  json.key("rateTableDate").string(k_rate_table_date);
  json.key("periodDays").unsigned_integer(report.period_days);
  json.key("available").boolean(report.available);
  json.key("partial").boolean(report.partial);
  json.key("recordCount").unsigned_integer(report.record_count);
  json.key("scannedAt").integer(report.scanned_at);
  json.key("today").string(util::format_date_text(report.today));
  // The key is written in both cases, so a missing start shows as null and not as an absent field.
  json.key("coverageStart");
  if (report.coverage_start) {
    json.string(util::format_date_text(*report.coverage_start));
  } else {
    json.null();
  }
  json.key("days").begin_array();
  for (const HistoryDay& day : report.days) {
    json.begin_object();
    json.key("date").string(util::format_date_text(day.date));
    json.key("inputTokens").unsigned_integer(day.input_tokens);
    json.key("cachedInputTokens").unsigned_integer(day.cached_input_tokens);
    json.key("cacheWriteTokens").unsigned_integer(day.cache_write_tokens);
    json.key("outputTokens").unsigned_integer(day.output_tokens);
    json.key("totalTokens").unsigned_integer(day.total_tokens);
    json.key("unpricedTokens").unsigned_integer(day.unpriced_tokens);
    json.key("estimatedCostUsd");
    // A day without a cost and a cost that is not finite both end as an empty value, and so as
    // null.
    auto cost = day.estimated_cost_usd ? shortest_decimal(*day.estimated_cost_usd) : std::nullopt;
    if (cost) {
      // The text is already a JSON number, so it goes in without quotes: 2.2575 and not "2.2575".
      json.raw(*cost);
    } else {
      json.null();
    }
    if (!day.unpriced_models.empty()) {
      json.key("unpricedModels").begin_object();
      for (const auto& [model, tokens] : day.unpriced_models) json.key(model).unsigned_integer(tokens);
      json.end_object();
    }
    json.end_object();
  }
  json.end_array();
  json.key("models").begin_array();
  for (const ModelTotal& model : report.models) {
    json.begin_object().key("name").string(model.name).key("totalTokens").unsigned_integer(model.total_tokens);
    json.end_object();
  }
  json.end_array();
  json.end_object();
  return std::move(json).take();
}

}  // namespace tallyvane::history
