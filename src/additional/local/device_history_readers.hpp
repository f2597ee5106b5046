#pragma once
// The readers of the tools that record their model usage on this device: xal, pi and muse as
// JSON lines, zcode in SQLite databases. Each takes the tool's data folder and gives tokens per
// local day with a partial flag, or one sentence for the user. They only read.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

#include "additional/local/jsonl_records.hpp"
#include "additional/local/local_machine.hpp"

namespace tallyvane::local {

inline constexpr std::size_t k_zcode_rows = 100'000;
inline constexpr int k_zcode_busy_timeout_ms = 500;

using DeviceHistoryResult = std::expected<DeviceHistory, std::string>;

DeviceHistoryResult read_xal_usage(const std::filesystem::path& data_folder, const LocalTime& time);
DeviceHistoryResult read_pi_usage(const std::filesystem::path& data_folder, const LocalTime& time);
DeviceHistoryResult read_muse_usage(const std::filesystem::path& data_folder, const LocalTime& time);
DeviceHistoryResult read_zcode_usage(const std::filesystem::path& data_folder, const LocalTime& time);

// The first instant of the local date 29 days before today, the start of the 30-day window; 0 when
// the local clock never shows midnight on that date.
std::int64_t local_window_start_ms(const LocalTime& time);

}  // namespace tallyvane::local
