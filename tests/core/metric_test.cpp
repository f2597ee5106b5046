/*
 * Checks that usage windows written as JSON text and built as a JSON value hold the same members.
 */
#include <limits>

#include <gtest/gtest.h>

#include "core/metric.hpp"

namespace tallyvane::core {
namespace {

// JSON has no infinity, so the second window must come out with a null percentage.
const std::vector<Metric> k_windows = {
    {"Session", 50, 1700000000000, 300},
    {"Weekly", std::numeric_limits<double>::infinity(), std::nullopt, std::nullopt},
};

TEST(MetricForms, TextFormOmitsMissingPeriodAndWritesNullForUnknowns) {
  util::JsonWriter writer;
  writer.begin_object();
  metrics_to_json(writer, k_windows);
  writer.end_object();
  EXPECT_EQ(writer.text(),
            R"({"metrics":[{"label":"Session","usedPercent":50.0,"resetAt":1700000000000,"periodMinutes":300},)"
            R"({"label":"Weekly","usedPercent":null,"resetAt":null}]})");
}

TEST(MetricForms, ValueFormHoldsTheSameMembersAsTheTextForm) {
  util::JsonWriter writer;
  writer.begin_object();
  metrics_to_json(writer, k_windows);
  writer.end_object();
  nlohmann::json value = nlohmann::json::object();
  metric_value(value, k_windows);
  put_fetched_at(value, -5);
  // The text is parsed before comparing, so member order plays no part. A missing period is left
  // out, while a missing reset time is null.
  nlohmann::json expected = nlohmann::json::parse(writer.text());
  expected["fetchedAt"] = -5;
  EXPECT_EQ(value, expected);
  EXPECT_FALSE(value["metrics"][1].contains("periodMinutes"));
}

}  // namespace
}  // namespace tallyvane::core
