#pragma once
// The built-in model price table: what a usage row would have cost at the providers' API prices.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "history/usage_row.hpp"

namespace tallyvane::history {

// The date of the price table, shown with every history report.
inline constexpr std::string_view k_rate_table_date = "2026-11-30";

// The ids that select a table row (exact byte comparison).
std::string normalize_claude_model(std::string_view model);
std::string normalize_codex_model(std::string_view model);

// The table row of a model text, looked up once for the many rows of one model; price_with then
// gives a row's estimated cost in USD, unrounded: nothing when the counts are impossible (cache
// parts above the input, one-hour writes above cache writes) or a Claude row in fast mode has no
// fast-mode price.
struct ModelPrice {
  LogProvider provider = LogProvider::codex;
  std::size_t row = 0;
};
std::optional<ModelPrice> find_model_price(LogProvider provider, std::string_view model);
std::optional<double> price_with(const ModelPrice& price, const Tokens& tokens, std::uint64_t hour_writes, bool fast);

}  // namespace tallyvane::history
