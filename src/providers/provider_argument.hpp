#pragma once
// Reading the JSON form in which commands name a core provider.
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/core_provider.hpp"

namespace tallyvane::providers {

// "claude", "codex" or "cursor", exactly.
std::optional<core::CoreProvider> core_provider_from_id(std::string_view id);

// Reads a provider from a command argument: the id as a string, or an object with exactly one
// member, named by the id, whose value is null. The failure is the reader's reason, which the
// dispatcher puts into its invalid-arguments text.
std::expected<core::CoreProvider, std::string> parse_core_provider(const nlohmann::json& value);

}  // namespace tallyvane::providers
