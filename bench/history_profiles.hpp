#pragma once
// What the history benchmark and the report tool share: an environment that points the default
// Claude and Codex profile folders somewhere else, and a history clock fixed at a given time.
#include <cstdint>
#include <optional>
#include <string>

#include "history/scan_log_file.hpp"
#include "platform/known_folders.hpp"

namespace tallyvane::bench {

// The process environment with CLAUDE_CONFIG_DIR and CODEX_HOME replaced where given.
inline platform::Environment profile_environment(std::optional<std::string> claude_dir,
                                                 std::optional<std::string> codex_dir) {
  platform::Environment process = platform::process_environment();
  return [=](std::string_view name) -> std::optional<std::string> {
    if (name == "CLAUDE_CONFIG_DIR" && claude_dir) return claude_dir;
    if (name == "CODEX_HOME" && codex_dir) return codex_dir;
    return process(name);
  };
}

// The real clock and zone, or a fixed "now" and UTC offset.
inline history::HistoryTime history_time(std::optional<std::int64_t> now_ms, std::optional<std::int32_t> utc_offset) {
  history::HistoryTime time;
  if (now_ms) time.clock.unix_ms = [now = *now_ms] { return now; };
  if (utc_offset) time.utc_offset_at = [offset = *utc_offset](std::int64_t) { return offset; };
  return time;
}

}  // namespace tallyvane::bench
