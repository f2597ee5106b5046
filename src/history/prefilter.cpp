#include "history/prefilter.hpp"

#include <string.h>

#include <array>

namespace tallyvane::history {
namespace {

// The patterns are ASCII, and replacing invalid UTF-8 by U+FFFD keeps every ASCII byte in place
// while never producing one, so searching the raw bytes finds exactly what a search of the
// lossily decoded text would.
constexpr std::string_view k_type_member = "\"type\":";
constexpr std::string_view k_usage_member = "\"usage\"";

std::size_t find_bytes(std::string_view text, std::string_view needle, std::size_t from) {
  if (from >= text.size()) return std::string_view::npos;
  const void* hit = ::memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
  return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) : std::string_view::npos;
}

// Is `"value"` (quoted) at `rest`, directly or after one blank?
bool quoted_value_at(std::string_view rest, std::string_view value) {
  if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  return rest.size() >= value.size() + 2 && rest.front() == '"' && rest.substr(1, value.size()) == value &&
         rest[value.size() + 1] == '"';
}

// One pass over every "type": of the line, noting which of `values` follow it.
template <std::size_t N>
unsigned types_present(std::string_view line, const std::array<std::string_view, N>& values) {
  unsigned found = 0;
  for (std::size_t at = find_bytes(line, k_type_member, 0); at != std::string_view::npos;
       at = find_bytes(line, k_type_member, at + 1)) {
    std::string_view rest = line.substr(at + k_type_member.size());
    for (std::size_t i = 0; i < N; ++i) {
      if (quoted_value_at(rest, values[i])) found |= 1u << i;
    }
  }
  return found;
}

}  // namespace

bool line_has_type(std::string_view text, std::string_view value) {
  return types_present(text, std::array{value}) != 0;
}

bool prefilter_log_line(LogProvider provider, std::string_view line) {
  if (provider == LogProvider::codex) {
    enum : unsigned { session_meta = 1, turn_context = 2, event_msg = 4, token_count = 8 };
    unsigned found = types_present(line, std::array<std::string_view, 4>{"session_meta", "turn_context", "event_msg",
                                                                         "token_count"});
    if (found & (session_meta | turn_context)) return true;
    return (found & event_msg) && (found & token_count);
  }
  enum : unsigned { assistant = 1, cost_state = 2 };
  unsigned found = types_present(line, std::array<std::string_view, 2>{"assistant", "cost-state"});
  if ((found & assistant) && find_bytes(line, k_usage_member, 0) != std::string_view::npos) return true;
  return (found & cost_state) != 0;
}

}  // namespace tallyvane::history
