#pragma once
// Line parsers of the xal, pi and muse usage records: one parsed JSON line in, the usage events it
// records out. Lines of other kinds yield nothing; a selected record that breaks a rule rejects
// the line. Counts are input plus output tokens, or the tool's own total; cache tokens are never
// added on top.
#include <expected>
#include <vector>

#include <nlohmann/json.hpp>

#include "additional/local/day_totals.hpp"
#include "additional/local/jsonl_records.hpp"

namespace tallyvane::local {

using ParsedLine = std::expected<std::vector<LocalUsageRecord>, LineRejected>;

inline constexpr std::size_t k_muse_children = 128;

ParsedLine parse_xal_line(const nlohmann::json& line);
ParsedLine parse_pi_line(const nlohmann::json& line);
// A container line ({"children": [{"record_json": "..."}, ...]}) or one muse record.
ParsedLine parse_muse_session_line(const nlohmann::json& line);
// One muse record.
ParsedLine parse_muse_line(const nlohmann::json& record);

}  // namespace tallyvane::local
