#pragma once
// The cheap byte test that keeps most lines of a session log (messages, tool output) away from
// the JSON parser.
#include <string_view>

#include "history/usage_row.hpp"

namespace tallyvane::history {

// Whether a line can matter to the dialect: Codex session_meta, turn_context, or an event_msg that
// also mentions token_count; Claude an assistant line that mentions "usage", or a cost-state line.
// A type counts where the line holds "type":"<value>" or "type": "<value>" (exactly one blank)
// as plain bytes.
bool prefilter_log_line(LogProvider provider, std::string_view line);

}  // namespace tallyvane::history
