/*
 * Turns one JSON usage object into checked counters, or into nothing when the numbers contradict
 * each other. The members are collected in one pass, then the required counts are read strictly
 * and the cache counts leniently. The provider decides the name of the cache-read member and
 * whether the cache parts are added to the input or already lie within it.
 */
#include "history/token_counts.hpp"

namespace tallyvane::history {
namespace {

// The builtin reports overflow as true; the negation makes true mean that the sum is exact.
bool add(std::uint64_t a, std::uint64_t b, std::uint64_t& sum) { return !__builtin_add_overflow(a, b, &sum); }

std::uint64_t count_or_zero(const std::optional<JsonElement>& value) {
  if (!value) return 0;
  return json_count(*value).value_or(0);
}

}  // namespace

std::optional<TokenCounts> read_token_counts(JsonElement usage, LogProvider rules) {
  if (!usage.is_object()) return std::nullopt;
  // The enumerators index both arrays below, so their order must match that of the names.
  enum { input_tokens, output_tokens, cached_tokens, cache_creation_tokens, cache_creation };
  std::array<std::string_view, 5> names = {
      "input_tokens", "output_tokens",
      rules == LogProvider::claude ? "cache_read_input_tokens" : "cached_input_tokens",
      "cache_creation_input_tokens", "cache_creation"};
  std::array<std::optional<JsonElement>, 5> found;
  if (!read_members(usage.get_object().value_unsafe(), names, found)) return std::nullopt;

  if (!found[input_tokens] || !found[output_tokens]) return std::nullopt;
  auto input_count = json_count(*found[input_tokens]);
  auto output_count = json_count(*found[output_tokens]);
  if (!input_count || !output_count) return std::nullopt;

  TokenCounts counts;
  counts.cached = count_or_zero(found[cached_tokens]);
  counts.cache_write = count_or_zero(found[cache_creation_tokens]);
  // When this member is missing or not an object, hour_writes stays 0 and the usage still counts.
  if (found[cache_creation] && found[cache_creation]->is_object()) {
    std::array<std::optional<JsonElement>, 1> hour;
    if (!read_members(found[cache_creation]->get_object().value_unsafe(),
                      std::array<std::string_view, 1>{"ephemeral_1h_input_tokens"}, hour)) {
      return std::nullopt;
    }
    counts.hour_writes = count_or_zero(hour[0]);
  }

  std::uint64_t cache_parts = 0;
  if (rules == LogProvider::claude) {
    // Input 10, cache reads 200 and cache writes 30 give a Claude input of 240. For Codex the
    // logged input is taken as it is.
    std::uint64_t partial_sum = 0;
    if (!add(*input_count, counts.cached, partial_sum) || !add(partial_sum, counts.cache_write, counts.input)) {
      return std::nullopt;
    }
  } else {
    counts.input = *input_count;
  }
  // The last test matters for Codex, where input 100 with 120 cached is refused; a Claude input
  // contains its cache parts by construction.
  if (!add(counts.cached, counts.cache_write, cache_parts) || counts.hour_writes > counts.cache_write ||
      counts.input < cache_parts) {
    return std::nullopt;
  }
  counts.output = *output_count;
  if (!add(counts.input, counts.output, counts.total) || counts.total >= k_token_total_limit) return std::nullopt;
  return counts;
}

}  // namespace tallyvane::history
