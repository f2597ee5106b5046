#include "history/prefilter.hpp"

#include <string.h>

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tallyvane::history {
namespace {

// The patterns are ASCII, and replacing invalid UTF-8 by U+FFFD keeps every ASCII byte in place
// while never producing one, so searching the raw bytes finds exactly what a search of the
// lossily decoded text would.
constexpr std::string_view k_type_member = "\"type\":";
constexpr std::string_view k_usage_member = "\"usage\"";

// The first `needle` at or after `from`. Most of a log is text that holds neither pattern, so the
// search first tests two chosen bytes of the needle at sixteen positions at once, and compares
// the whole needle only where both match (`probe_a` < `probe_b`, both inside the needle).
std::size_t find_bytes(std::string_view text, std::string_view needle, std::size_t from, std::size_t probe_a,
                       std::size_t probe_b) {
  if (from >= text.size() || text.size() - from < needle.size()) return std::string_view::npos;
  const char* base = text.data();
  std::size_t last = text.size() - needle.size();  // the last position a match can start at
  std::size_t at = from;
#if defined(__SSE2__)
  const __m128i a = _mm_set1_epi8(needle[probe_a]);
  const __m128i b = _mm_set1_epi8(needle[probe_b]);
  for (; at + 16 <= last + 1; at += 16) {
    __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + at + probe_a));
    __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + at + probe_b));
    auto candidates = static_cast<std::uint32_t>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(first, a), _mm_cmpeq_epi8(second, b))));
    while (candidates != 0) {
      std::size_t hit = at + static_cast<std::size_t>(__builtin_ctz(candidates));
      if (std::memcmp(base + hit, needle.data(), needle.size()) == 0) return hit;
      candidates &= candidates - 1;
    }
  }
#else
  (void)probe_a;
  (void)probe_b;
#endif
  const void* hit = ::memmem(base + at, text.size() - at, needle.data(), needle.size());
  return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - base) : std::string_view::npos;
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
  // Probes 'y' and ':': rare together, where '"' is everywhere in JSON.
  for (std::size_t at = find_bytes(line, k_type_member, 0, 2, 6); at != std::string_view::npos;
       at = find_bytes(line, k_type_member, at + 1, 2, 6)) {
    std::string_view rest = line.substr(at + k_type_member.size());
    for (std::size_t i = 0; i < N; ++i) {
      if (quoted_value_at(rest, values[i])) found |= 1u << i;
    }
  }
  return found;
}

}  // namespace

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
  if ((found & assistant) && find_bytes(line, k_usage_member, 0, 1, 4) != std::string_view::npos) return true;
  return (found & cost_state) != 0;
}

}  // namespace tallyvane::history
