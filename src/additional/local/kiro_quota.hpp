#pragma once
// The credit usage Kiro saved from its account dashboard, read from Kiro's state database when it
// is at most 15 minutes old. No credential is read and no request is made.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "additional/catalog.hpp"
#include "additional/local/local_machine.hpp"
#include "additional/reading.hpp"
#include "core/metric.hpp"

namespace tallyvane::local {

// Below the configuration folder (VS Code-style user data).
inline constexpr std::string_view k_kiro_state_database = "Kiro/User/globalStorage/state.vscdb";
inline constexpr std::int64_t k_kiro_fresh_ms = 900'000;
inline constexpr std::size_t k_kiro_breakdowns = 16;
inline constexpr std::size_t k_kiro_bonuses = 8;

// A window of used / limit × 100 (not clamped) from the object's usage numbers (the precise
// member first when it exists); none when either is unusable.
std::optional<core::Metric> kiro_credit_metric(std::string label, const nlohmann::json& object,
                                               std::optional<std::int64_t> reset_at);

std::expected<additional::AdditionalSnapshot, std::string> read_kiro_quota(const additional::ProviderSpec& spec,
                                                                           const LocalMachine& machine);

}  // namespace tallyvane::local
