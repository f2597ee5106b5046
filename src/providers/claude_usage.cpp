/*
 * Turns Claude's JSON usage answer into metrics and an optional spending block.
 * claude_usage_windows drives the work: it maps the rows of a fixed table, lets matching entries
 * of the `limits` array take the place of table windows, and last reads the extra usage from the
 * same answer. A window without a usable share is left out and the others still go through.
 * Nothing is kept between calls.
 */
#include "providers/claude_usage.hpp"

#include <algorithm>
#include <string>

#include "providers/usage_values.hpp"
#include "util/json_read.hpp"

namespace tallyvane::providers {
namespace {

using Json = nlohmann::json;
using util::find_member;
using util::find_string_member;

constexpr std::string_view k_scoped_families[] = {"Sonnet", "Opus", "Fable"};
constexpr std::uint64_t k_weekly_minutes = 10080;
constexpr std::uint64_t k_max_decimal_places = 6;
constexpr double k_max_exact_amount = 9'007'199'254'740'991.0;  // 2^53 - 1

bool is_currency_code(const std::string& text) {
  return text.size() == 3 && std::all_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// Takes JSON whole numbers from 0 to 6, so 2 passes while 2.0, "2" and 7 give nothing. The upper
// bound also keeps the result inside k_powers_of_ten, which claude_extra_usage indexes with it
// without another check.
std::optional<std::uint32_t> decimal_places(const Json* value) {
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto places = value->get<std::uint64_t>();
    if (places <= k_max_decimal_places) return static_cast<std::uint32_t>(places);
  } else if (value->is_number_integer()) {
    const auto places = value->get<std::int64_t>();
    if (places >= 0 && static_cast<std::uint64_t>(places) <= k_max_decimal_places)
      return static_cast<std::uint32_t>(places);
  }
  return std::nullopt;
}

// The bound applies to the minor units, before the division: 1234 with a divisor of 100 becomes
// 12.34.
std::optional<double> minor_units(const Json* value, double divisor) {
  auto amount = usable_number(value);
  if (!amount || *amount > k_max_exact_amount) return std::nullopt;
  return *amount / divisor;
}

// The first "weekly_scoped" entry of the family, in array order.
const Json* scoped_limit(const Json& limits, std::string_view family) {
  for (const Json& entry : limits) {
    if (!entry.is_object()) continue;
    const std::string* kind = find_string_member(&entry, "kind");
    const std::string* name = find_string_member(find_member(find_member(&entry, "scope"), "model"), "display_name");
    if (kind && *kind == "weekly_scoped" && name && *name == family) return &entry;
  }
  return nullptr;
}

}  // namespace

std::optional<core::Metric> map_claude_window(const Json& answer, const ClaudeWindowRow& row) {
  const Json* window = find_member(&answer, row.member);
  auto used = usable_number(find_member(window, "utilization"));
  if (!used) return std::nullopt;
  return core::Metric{std::string(row.label), *used, time_text_ms(find_member(window, "resets_at")),
                      row.period_minutes};
}

std::optional<core::ClaudeExtraUsage> claude_extra_usage(const Json& answer) {
  const Json* extra = find_member(&answer, "extra_usage");
  const Json* enabled = find_member(extra, "is_enabled");
  // The type is tested first because get<bool>() throws on a JSON value that is not a boolean.
  if (!enabled || !enabled->is_boolean() || !enabled->get<bool>()) return std::nullopt;

  core::ClaudeExtraUsage usage;
  if (const std::string* currency = find_string_member(extra, "currency"); currency && is_currency_code(*currency))
    usage.currency = *currency;
  usage.decimal_places = decimal_places(find_member(extra, "decimal_places"));
  // Without both values the amounts stay unset, but the block is still returned, so the caller
  // learns that extra usage is on.
  if (usage.currency && usage.decimal_places) {
    constexpr double k_powers_of_ten[] = {1, 10, 100, 1'000, 10'000, 100'000, 1'000'000};
    const double divisor = k_powers_of_ten[*usage.decimal_places];
    usage.spent = minor_units(find_member(extra, "used_credits"), divisor);
    usage.monthly_limit = minor_units(find_member(extra, "monthly_limit"), divisor);
  }
  return usage;
}

UsageWindows claude_usage_windows(const Json& answer) {
  UsageWindows windows;
  for (const ClaudeWindowRow& row : k_claude_windows)
    if (auto metric = map_claude_window(answer, row)) windows.metrics.push_back(std::move(*metric));

  if (const Json* limits = find_member(&answer, "limits"); limits && limits->is_array()) {
    for (std::string_view family : k_scoped_families) {
      const Json* entry = scoped_limit(*limits, family);
      if (!entry) continue;
      auto used = usable_number(find_member(entry, "percent"));
      if (!used) continue;
      // Runs only once the new share is known, so an entry without one leaves the table's window
      // in place. The family must equal the table's label; "Fable" has no row there, so nothing is
      // erased for it.
      std::erase_if(windows.metrics, [&](const core::Metric& metric) { return metric.label == family; });
      windows.metrics.push_back(
          core::Metric{std::string(family), *used, time_text_ms(find_member(entry, "resets_at")), k_weekly_minutes});
    }
  }
  windows.claude_extra_usage = claude_extra_usage(answer);
  return windows;
}

}  // namespace tallyvane::providers
