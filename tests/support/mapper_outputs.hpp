#pragma once
// Small helpers for mapper tests: answers built from JSON texts, a mapped result written as one
// line per metric and amount so that a case's expectation reads as a short list, and a runner
// for tables of such cases. Numbers are
// written in their shortest exact form, so 7 and 7.000000000000001 stay apart.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "additional/reading.hpp"
#include "additional/usage_responses.hpp"
#include "util/clock.hpp"

namespace tallyvane::testing {

// Answers keyed by endpoint key, each parsed from its JSON text.
inline additional::UsageResponses answers(std::initializer_list<std::pair<std::string_view, std::string_view>> texts) {
  additional::UsageResponses responses;
  for (const auto& [key, text] : texts) responses.emplace(std::string(key), nlohmann::json::parse(text));
  return responses;
}

inline additional::UsageResponses answer(std::string_view key, std::string_view text) { return answers({{key, text}}); }

// "Label 75%" or "Label 75% reset 1767225600000" per metric (a period is added as " every N
// min"); "Label 3.5 USD", "Label 5 requests" or "Label -2 USD unit" per amount.
inline std::vector<std::string> output_lines(const additional::MappedUsage& usage) {
  std::vector<std::string> lines;
  for (const core::Metric& metric : usage.metrics) {
    std::string line = fmt::format("{} {}%", metric.label, metric.used_percent);
    if (metric.reset_at) line += fmt::format(" reset {}", *metric.reset_at);
    if (metric.period_minutes) line += fmt::format(" every {} min", *metric.period_minutes);
    lines.push_back(std::move(line));
  }
  for (const additional::Amount& amount : usage.amounts) {
    std::string line = fmt::format("{} {}", amount.label, amount.value);
    if (amount.currency) line += " " + *amount.currency;
    if (!amount.unit.empty()) line += " " + amount.unit;
    lines.push_back(std::move(line));
  }
  return lines;
}

using Lines = std::vector<std::string>;

// One row of a mapper's case table: the answers, the output lines and the warning flag; the plan
// and the notice are compared only in tables run with Texts::checked.
struct MapperCase {
  std::string name;
  additional::UsageResponses responses;
  Lines lines;
  bool warning = false;
  std::optional<std::string> plan = std::nullopt;
  std::optional<std::string> notice = std::nullopt;
};

enum class Texts { unchecked, checked };

template <typename Mapper>
void expect_mapped(Mapper mapper, const std::vector<MapperCase>& cases, const util::Clock& clock = {},
                   Texts texts = Texts::unchecked) {
  for (const MapperCase& c : cases) {
    SCOPED_TRACE(c.name);
    const additional::MappedUsage usage = mapper(c.responses, clock);
    EXPECT_EQ(output_lines(usage), c.lines);
    EXPECT_EQ(usage.warning, c.warning);
    if (texts == Texts::checked) {
      EXPECT_EQ(usage.plan, c.plan);
      EXPECT_EQ(usage.notice, c.notice);
    }
  }
}

}  // namespace tallyvane::testing
