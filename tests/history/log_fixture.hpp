/*
 * Builds one-line JSON records in the shapes of Codex and Claude session logs and scans them
 * straight from memory, with no files involved. A test joins lines from the builders, passes the
 * text to scan_text and checks the FileExtract it gets back. The builders paste their arguments in
 * unescaped, so callers must pass text that is valid JSON at that place. The clock and the zone
 * offset are fixed, so results do not depend on when or where the tests run.
 */
#pragma once
// Tiny session logs built in the test, and a scan of them with a fixed clock and zone.
#include <cstdint>
#include <string>
#include <string_view>

#include "history/byte_source.hpp"
#include "history/log_reader.hpp"
#include "history/scan_log_file.hpp"
#include "util/calendar.hpp"

namespace tallyvane::history::testing {

// The scans' "now": 2026-03-15T12:00:00Z.
inline constexpr std::int64_t k_now_ms = 1'773'576'000'000;

// The offset is the same for every instant, so no daylight-saving change can occur. Only the wall
// clock is set here; a test that needs the steady clock has to assign it.
inline HistoryTime fixed_time(std::int32_t utc_offset_seconds = 0) {
  HistoryTime time;
  time.clock.unix_ms = [] { return k_now_ms; };
  time.utc_offset_at = [utc_offset_seconds](std::int64_t) { return utc_offset_seconds; };
  return time;
}

inline FileExtract scan_text(std::string_view text, LogProvider provider, const HistoryTime& time = fixed_time(),
                             std::uint64_t budget_bytes = 1ull << 40) {
  MemoryByteSource source(text);
  // Each call gets a fresh budget, so one scan cannot use up the bytes of another.
  ReadBudget budget(budget_bytes);
  LogReader reader(source, budget);
  return scan_log_file(reader, provider, time);
}

// The three counts are running totals for the session, not the use of one turn, so successive
// lines should grow. The cached tokens are part of the input: 100 input, 40 cached and 10 output
// give a total of 110.
inline std::string codex_token_count(std::string_view timestamp, std::uint64_t input, std::uint64_t cached,
                                     std::uint64_t output) {
  return "{\"timestamp\":\"" + std::string(timestamp) +
         "\",\"type\":\"event_msg\",\"payload\":{\"type\":\"token_count\",\"info\":{\"total_token_usage\":"
         "{\"input_tokens\":" + std::to_string(input) + ",\"cached_input_tokens\":" + std::to_string(cached) +
         ",\"output_tokens\":" + std::to_string(output) + ",\"reasoning_output_tokens\":0,\"total_tokens\":" +
         std::to_string(input + output) + "},\"model_context_window\":272000},\"rate_limits\":null}}\n";
}

// `payload_members` is the JSON text inside the payload object, after its type.
inline std::string codex_settings(std::string_view type, std::string_view payload_members) {
  return "{\"timestamp\":\"2026-03-15T08:00:00Z\",\"type\":\"" + std::string(type) + "\",\"payload\":{" +
         std::string(payload_members) + "}}\n";
}

// `message_members` is the JSON text inside the message object (id, model, usage, ...).
inline std::string claude_line(std::string_view timestamp, std::string_view message_members,
                               std::string_view type = "assistant") {
  return "{\"parentUuid\":null,\"type\":\"" + std::string(type) + "\",\"message\":{\"type\":\"message\"," +
         std::string(message_members) + "},\"timestamp\":\"" + std::string(timestamp) + "\"}\n";
}

// `more` follows the output count directly, so it must be empty or begin with a comma.
inline std::string claude_usage(std::uint64_t input, std::uint64_t output, std::string_view more = "") {
  return "\"usage\":{\"input_tokens\":" + std::to_string(input) + ",\"output_tokens\":" + std::to_string(output) +
         std::string(more) + "}";
}

}  // namespace tallyvane::history::testing
