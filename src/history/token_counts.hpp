#pragma once
// Reading one usage object of a session log into the six counters of a usage row.
#include <cstdint>
#include <optional>

#include "history/json_line.hpp"
#include "history/usage_row.hpp"

namespace tallyvane::history {

// Totals of a row stay below this, so that sums sent to the page remain exact in a double.
inline constexpr std::uint64_t k_token_total_limit = 9'007'199'254'740'992;  // 2^53

struct TokenCounts {
  std::uint64_t input = 0;  // Claude: input_tokens + cache reads + cache writes; Codex: input_tokens
  std::uint64_t cached = 0;
  std::uint64_t cache_write = 0;
  std::uint64_t hour_writes = 0;
  std::uint64_t output = 0;
  std::uint64_t total = 0;  // input + output, below 2^53

  friend bool operator==(const TokenCounts&, const TokenCounts&) = default;
};

// Nothing when the usage is not an object, input_tokens or output_tokens is not a count, a read
// member occurs twice, a sum overflows, one-hour writes exceed cache writes, the cache parts exceed
// the input, or the total reaches 2^53. Optional cache members that are not counts read as 0.
std::optional<TokenCounts> read_token_counts(JsonElement usage, LogProvider rules);

}  // namespace tallyvane::history
