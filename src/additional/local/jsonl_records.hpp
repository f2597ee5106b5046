#pragma once
// The bounded JSON-lines reader of the device-history readers: lines of at most 1 MiB, 64 MiB read
// in all, at most 100,000 distinct records, each record counted once under its key.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "additional/local/day_totals.hpp"
#include "additional/local/local_machine.hpp"

namespace tallyvane::local {

inline constexpr std::size_t k_jsonl_buffer_bytes = 8'192;
inline constexpr std::size_t k_jsonl_line_bytes = 1'048'576;  // line feed included
inline constexpr std::uint64_t k_jsonl_read_budget = 67'108'864;
inline constexpr std::size_t k_jsonl_record_keys = 100'000;

struct LineRejected {};
// One parsed line → the records it yields (none for lines of other kinds), or a rejection that
// makes the reading partial.
using JsonLineParser = std::function<std::expected<std::vector<LocalUsageRecord>, LineRejected>(const nlohmann::json&)>;

struct DeviceHistory {
  LocalDayTotals totals;
  bool partial = false;
};

// Reads `files` in order. A record whose key was seen with the same time adds only its growth; one
// seen with another time is dropped. Bad files, lines and records make the reading partial; it
// fails only with "No local usage files could be read." when no file opened at all.
std::expected<DeviceHistory, std::string> read_jsonl_records(const std::vector<std::filesystem::path>& files,
                                                             const JsonLineParser& parse_line, const LocalTime& time);

}  // namespace tallyvane::local
