#pragma once
// The usage row that the whole history works with: what one session log gives per usage event.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/calendar.hpp"

namespace tallyvane::history {

// Which tool wrote a session log; selects the log dialect and the price table.
enum class LogProvider : std::uint8_t { codex, claude };

inline constexpr std::string_view k_unknown_model = "Unknown model";

struct Tokens {
  std::uint64_t input_tokens = 0;         // all input, cached and cache writes included
  std::uint64_t cached_input_tokens = 0;  // read from the cache
  std::uint64_t cache_write_tokens = 0;   // written to the cache (both lifetimes)
  std::uint64_t output_tokens = 0;
  std::uint64_t total_tokens = 0;

  friend bool operator==(const Tokens&, const Tokens&) = default;
};

// A Codex event: its time and the session's running totals as logged, so the same event found in
// two files has the same key.
struct CodexKey {
  std::int64_t event_ms = 0;
  std::uint64_t input_tokens = 0;
  std::uint64_t cached_input_tokens = 0;
  std::uint64_t output_tokens = 0;

  friend bool operator==(const CodexKey&, const CodexKey&) = default;
};

// A Claude assistant message id (1 to 199 bytes).
struct ClaudeKey {
  std::string message_id;

  friend bool operator==(const ClaudeKey&, const ClaudeKey&) = default;
};

using Key = std::variant<CodexKey, ClaudeKey>;

struct StoredUsage {
  util::CalendarDate date;                    // local date of the line's timestamp
  std::shared_ptr<const std::string> model;   // as the log gives it, or k_unknown_model; shared
  std::optional<Key> key;                     // absent when the log gives no usable identity
  Tokens tokens;
  std::uint64_t hour_writes = 0;              // cache writes with a one-hour lifetime
  bool fast = false;                          // Claude fast mode
};

// The rows of one log. Never changed once built; the extract cache and the scan share it.
struct FileExtract {
  std::vector<StoredUsage> rows;  // in the order of each row's first line
  bool partial = false;           // rows may be incomplete, or something in the file was unusable
  bool cacheable = true;          // may be kept and reused while the file is unchanged
};

struct CodexKeyHash {
  std::size_t operator()(const CodexKey& key) const noexcept {
    std::uint64_t h = static_cast<std::uint64_t>(key.event_ms) * 0x9E3779B97F4A7C15ull;
    for (std::uint64_t part : {key.input_tokens, key.cached_input_tokens, key.output_tokens}) {
      h ^= part + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    }
    return static_cast<std::size_t>(h);
  }
};

}  // namespace tallyvane::history
