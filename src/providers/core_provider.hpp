#pragma once
// The three core providers and the JSON form in which commands name one.
#include <array>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tallyvane::providers {

// In this order wherever a table is indexed by provider.
enum class CoreProvider { claude, codex, cursor };

inline constexpr std::array<CoreProvider, 3> k_core_providers{CoreProvider::claude, CoreProvider::codex,
                                                              CoreProvider::cursor};

// "claude", "codex" or "cursor".
std::string_view provider_id(CoreProvider provider);
std::optional<CoreProvider> core_provider_from_id(std::string_view id);

// Reads a provider from a command argument: the id as a string, or an object with exactly one
// member, named by the id, whose value is null. The failure is the reader's reason, which the
// dispatcher puts into its invalid-arguments text.
std::expected<CoreProvider, std::string> parse_core_provider(const nlohmann::json& value);

}  // namespace tallyvane::providers
