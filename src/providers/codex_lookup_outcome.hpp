#pragma once
// What a Codex app-server lookup gives back: the JSON value of the rate-limit answer, or a failure
// with an optional retry delay (only a rate limit carries one).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tallyvane::providers {

struct CodexLookupFailure {
  std::string message;  // one English sentence for the user
  std::optional<std::uint64_t> retry_delay_seconds;
};

using CodexLookupOutcome = std::expected<nlohmann::json, CodexLookupFailure>;

}  // namespace tallyvane::providers
