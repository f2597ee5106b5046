#pragma once
// The reading of a core provider and its three JSON forms: the text form (command replies and
// the snapshot cache file), the value form (the last reading inside an error reply, members in
// byte order of their names) and the reader (the snapshot cache file only).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/core_provider.hpp"
#include "core/metric.hpp"
#include "util/json_writer.hpp"

namespace tallyvane::core {

struct CodexCredits {
  std::optional<bool> has_credits;
  std::optional<bool> unlimited;
  std::optional<double> balance;  // null when not finite

  bool operator==(const CodexCredits&) const = default;
};

struct CodexAccount {
  std::optional<CodexCredits> credits;  // written as null when absent
  std::optional<std::uint64_t> available_resets;
  std::optional<bool> included_usage_allowed;

  bool operator==(const CodexAccount&) const = default;
};

struct ClaudeExtraUsage {
  std::optional<double> spent;
  std::optional<double> monthly_limit;
  std::optional<std::string> currency;
  std::optional<std::uint32_t> decimal_places;

  bool operator==(const ClaudeExtraUsage&) const = default;
};

// Readings are plain values: copies are deep, and nothing in one refers to shared state.
struct Snapshot {
  CoreProvider id = CoreProvider::claude;
  std::string name;
  std::string plan;
  std::string color;     // CSS hex colour
  std::string initials;
  std::optional<double> spend_today;  // null when absent or not finite
  std::vector<Metric> metrics;        // in the mapper's order
  std::int64_t fetched_at = 0;        // Unix milliseconds
  std::optional<CodexAccount> codex_account;          // member left out when absent
  std::optional<ClaudeExtraUsage> claude_extra_usage;  // member left out when absent

  bool operator==(const Snapshot&) const = default;
};

// The provider named exactly "claude", "codex" or "cursor".
std::optional<CoreProvider> core_provider_from_id(std::string_view id);

// Appends the compact text form: members in declaration order, no white space.
void snapshot_to_json(util::JsonWriter& writer, const Snapshot& reading);

// The reply text of a successful lookup.
std::string snapshot_reply(const Snapshot& reading);

// The value form: the same members and absent-value rules as the text form.
nlohmann::json snapshot_value(const Snapshot& reading);

// Reads one reading from a parsed JSON value (repeated members are refused by the parse).
// Members may come in any order and unknown ones are skipped; the error names the member that is
// missing or of the wrong type (for diagnostics only).
std::expected<Snapshot, std::string> read_snapshot(const nlohmann::json& value);

}  // namespace tallyvane::core
