/*
 * Turns one session log into usage rows. Lines pass the byte prefilter, are parsed as JSON and
 * reduced to the few members that matter, then go to the Codex or the Claude path. Codex events
 * carry running totals, so they become differences from the previous event, under the model and
 * provider set by earlier lines; this makes line order matter. Claude lines carry usage per
 * message, so lines repeating a message id on one date merge into one row. Gaps are reported
 * through the extract's partial flag, and results that a later scan could improve are marked not
 * cacheable.
 */
#include "history/scan_log_file.hpp"

#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "history/json_line.hpp"
#include "history/log_lines.hpp"
#include "history/prefilter.hpp"
#include "history/token_counts.hpp"

namespace tallyvane::history {
namespace {

// Lines are parsed where they lie in the reader's buffers, so the bytes readable past their end
// must cover what simdjson may read.
static_assert(LogReader::k_padding >= simdjson::SIMDJSON_PADDING);

constexpr std::size_t k_max_model_bytes = 199;
constexpr std::size_t k_max_message_id_bytes = 199;

// The members of a line that the scan reads. A member that is missing reads as null.
struct Row {
  std::optional<JsonElement> type;
  std::optional<JsonElement> timestamp;
  bool has_message = false;
  std::optional<JsonElement> message_id, message_model, message_usage;
  bool has_payload = false;
  std::optional<JsonElement> payload_type, payload_model, payload_model_provider;
  bool has_info = false;
  std::optional<JsonElement> total_token_usage;
};

// A member that must be an object or null: false for any other kind.
bool optional_object(const std::optional<JsonElement>& value, std::optional<simdjson::dom::object>& out) {
  if (json_is_null_or_missing(value)) return true;
  if (!value->is_object()) return false;
  out = value->get_object().value_unsafe();
  return true;
}

// Claude's `message`: id, model and usage.
bool parse_claude_line(const std::optional<JsonElement>& member, Row& row) {
  std::optional<simdjson::dom::object> message;
  if (!optional_object(member, message)) return false;
  if (!message) return true;
  std::array<std::optional<JsonElement>, 3> found;
  if (!read_members(*message, std::array<std::string_view, 3>{"id", "model", "usage"}, found)) return false;
  row.has_message = true;
  row.message_id = found[0];
  row.message_model = found[1];
  row.message_usage = found[2];
  return true;
}

// Codex's `payload`: type, model, model_provider and info.total_token_usage.
bool parse_codex_line(const std::optional<JsonElement>& member, Row& row) {
  std::optional<simdjson::dom::object> payload;
  if (!optional_object(member, payload)) return false;
  if (!payload) return true;
  std::array<std::optional<JsonElement>, 4> found;
  if (!read_members(*payload, std::array<std::string_view, 4>{"type", "model", "model_provider", "info"}, found)) {
    return false;
  }
  row.has_payload = true;
  row.payload_type = found[0];
  row.payload_model = found[1];
  row.payload_model_provider = found[2];
  std::optional<simdjson::dom::object> info;
  if (!optional_object(found[3], info)) return false;
  if (info) {
    std::array<std::optional<JsonElement>, 1> usage;
    if (!read_members(*info, std::array<std::string_view, 1>{"total_token_usage"}, usage)) return false;
    row.has_info = true;
    row.total_token_usage = usage[0];
  }
  return true;
}

// Nothing when the root or a nested member has the wrong kind. Both `message` and `payload` are
// checked whichever provider is scanned, so a line is dropped even for a malformed member its
// provider does not use.
std::optional<Row> read_row(JsonElement root) {
  if (!root.is_object()) return std::nullopt;
  std::array<std::optional<JsonElement>, 4> found;
  if (!read_members(root.get_object().value_unsafe(),
                    std::array<std::string_view, 4>{"type", "timestamp", "message", "payload"}, found)) {
    return std::nullopt;
  }
  Row row;
  row.type = found[0];
  row.timestamp = found[1];
  if (!parse_claude_line(found[2], row) || !parse_codex_line(found[3], row)) return std::nullopt;
  return row;
}

// Unsigned subtraction would wrap to a huge count: 5 less 8 gives 0 here.
std::uint64_t floor_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// Holds the state of one file's scan. run() moves the extract out, so a Scanner serves a single
// run.
class Scanner {
 public:
  Scanner(LogProvider provider, const HistoryTime& time)
      : m_provider(provider),
        m_time(time),
        m_unknown_model(std::make_shared<const std::string>(k_unknown_model)),
        m_codex_model(m_unknown_model) {
    std::int64_t now = time.clock.unix_ms();
    // Saturates instead of overflowing when the clock is close to the largest value.
    m_cutoff = now > std::numeric_limits<std::int64_t>::max() - k_future_tolerance_ms ? std::numeric_limits<std::int64_t>::max()
                                                                                   : now + k_future_tolerance_ms;
  }

  FileExtract run(LogReader& reader) {
    LineReader lines(reader);
    for (bool reading = true; reading;) {
      LogLine line = lines.next();
      switch (line.kind) {
        case LogLine::Kind::end: reading = false; break;
        case LogLine::Kind::failed:
          m_extract.partial = true;
          // A read error or a spent budget says nothing lasting about the file; a later scan may
          // get further.
          m_extract.cacheable = false;
          reading = false;
          break;
        case LogLine::Kind::over_long:
          // An over-long line is never parsed. If its head or its tail window looks relevant,
          // usage may be missing from the rows, which is all the flag can say.
          if (prefilter_log_line(m_provider, line.bytes) || prefilter_log_line(m_provider, line.tail)) {
            m_extract.partial = true;
          }
          break;
        case LogLine::Kind::line:
          if (prefilter_log_line(m_provider, line.bytes)) reading = handle_line(line.bytes);
          break;
      }
    }
    m_extract.rows.shrink_to_fit();
    return std::move(m_extract);
  }

 private:
  struct ClaudeMergeKey {
    std::string message_id;
    util::CalendarDate date;
    friend bool operator==(const ClaudeMergeKey&, const ClaudeMergeKey&) = default;
  };
  struct ClaudeMergeKeyHash {
    std::size_t operator()(const ClaudeMergeKey& key) const noexcept {
      std::size_t day = static_cast<std::size_t>(util::days_from_civil(key.date));
      // Multiplying spreads neighbouring day numbers over the whole word before they are mixed
      // with the id's hash.
      return std::hash<std::string>{}(key.message_id) ^ (day * 0x9E3779B97F4A7C15ull);
    }
  };

  // False when reading must stop.
  bool handle_line(std::string_view bytes) {
    // The elements read from here on belong to the parser's document, so text that must outlive
    // the line is copied into strings of its own.
    auto root = m_parser.parse(bytes);
    if (!root) return true;
    auto row = read_row(*root);
    if (!row) return true;  // unreadable lines change nothing, not even the flags

    if (m_provider == LogProvider::claude && json_string_equals(row->type, "cost-state")) {
      m_extract.partial = true;
      return true;
    }
    if (m_provider == LogProvider::codex) {
      bool turn_context = json_string_equals(row->type, "turn_context");
      if (turn_context || json_string_equals(row->type, "session_meta")) {
        // Handled ahead of the timestamp and row limit checks: a settings line takes effect even
        // without a readable time.
        apply_codex_settings(*row, turn_context);
        return true;
      }
    }

    auto text = json_string(row->timestamp);
    if (!text) return true;
    auto event_ms = util::parse_rfc3339_ms(*text);
    if (!event_ms) return true;
    // The cutoff moves with the clock, so a line refused now may be accepted later; caching this
    // extract would keep it out.
    if (*event_ms > m_cutoff) {
      m_extract.partial = true;
      m_extract.cacheable = false;
      return true;
    }
    // Tested before the usage is read, so at the limit even a line that would only merge into an
    // existing row ends the scan.
    if (m_extract.rows.size() >= k_max_rows_per_file) {
      m_extract.partial = true;
      return false;
    }
    return m_provider == LogProvider::codex ? handle_codex_usage(*row, *event_ms) : handle_claude_usage(*row, *event_ms);
  }

  void apply_codex_settings(const Row& row, bool turn_context) {
    if (row.has_payload) {
      const auto& provider = row.payload_model_provider;
      // A missing or null provider keeps the earlier decision. A value that is not a string cannot
      // be judged, so counting stops and the extract is flagged.
      if (auto name = json_string(provider)) {
        m_counted = *name == "openai";
      } else if (!json_is_null_or_missing(provider)) {
        m_counted = false;
        m_extract.partial = true;
        m_extract.cacheable = false;
      }
    }
    // Only a turn_context sets the model, and it does so each time: without a usable name the
    // model falls back to unknown rather than staying at the previous turn's.
    if (!turn_context) return;
    auto model = row.has_payload ? json_string(row.payload_model) : std::nullopt;
    if (model && model->size() <= k_max_model_bytes) {
      if (*model != *m_codex_model) m_codex_model = std::make_shared<const std::string>(*model);
    } else {
      m_codex_model = m_unknown_model;
    }
  }

  bool handle_codex_usage(const Row& row, std::int64_t event_ms) {
    if (!json_string_equals(row.type, "event_msg") || !row.has_payload ||
        !json_string_equals(row.payload_type, "token_count") || !row.has_info || !row.total_token_usage) {
      return true;
    }
    auto counts = read_token_counts(*row.total_token_usage, LogProvider::codex);
    if (!counts) return true;
    CodexKey key{event_ms, counts->input, counts->cached, counts->output};
    if (m_codex_keys.contains(key)) return true;  // a repeated event leaves the delta base alone
    // Comes after the duplicate test, so repeats are still skipped when the set is full.
    if (m_codex_keys.size() >= k_max_codex_keys_per_file) {
      m_extract.partial = true;
      return false;
    }
    m_codex_keys.insert(key);

    TokenCounts delta = *counts;
    // Totals of 1,200 and then 1,760 give a row of 560. If the next total is 300, below 1,760, the
    // event is taken whole. An input that falls from 900 to 850 while the total grows adds 0
    // input.
    if (counts->total >= m_previous.total) {
      // Each counter on its own: a counter may fall while the total grows.
      delta.input = floor_sub(counts->input, m_previous.input);
      delta.cached = floor_sub(counts->cached, m_previous.cached);
      delta.cache_write = floor_sub(counts->cache_write, m_previous.cache_write);
      delta.hour_writes = floor_sub(counts->hour_writes, m_previous.hour_writes);
      delta.output = floor_sub(counts->output, m_previous.output);
      delta.total = counts->total - m_previous.total;
    }  // else the session's counters were reset: the event's totals are its usage
    // Updated even while m_counted is false, so usage under another provider is not charged later:
    // totals of 100 counted, 400 uncounted and 450 counted add only 50 for the last event.
    m_previous = *counts;
    if (m_counted) append_row(util::local_date_at(event_ms, m_time.utc_offset_at), m_codex_model, key, delta, false);
    return true;
  }

  bool handle_claude_usage(const Row& row, std::int64_t event_ms) {
    if (!json_string_equals(row.type, "assistant") || !row.has_message || !row.message_usage ||
        !row.message_usage->is_object()) {
      return true;
    }
    auto counts = read_token_counts(*row.message_usage, LogProvider::claude);
    if (!counts || counts->total == 0) return true;
    std::array<std::optional<JsonElement>, 1> speed;
    if (!read_members(row.message_usage->get_object().value_unsafe(), std::array<std::string_view, 1>{"speed"},
                      speed)) {
      return true;
    }
    bool fast = json_string_equals(speed[0], "fast");
    util::CalendarDate date = util::local_date_at(event_ms, m_time.utc_offset_at);

    auto id = json_string(row.message_id);
    // Without a usable id there is nothing to merge on, so each such line becomes a row with no
    // key.
    if (!id || id->empty() || id->size() > k_max_message_id_bytes) {
      append_row(date, claude_model(row), std::nullopt, *counts, fast);
      return true;
    }
    ClaudeMergeKey merge_key{std::string(*id), date};
    // Lines of one message are alternatives, not parts to add up: totals of 120, 340 and 300 leave
    // 340. All counts come from the line with the largest total, the model stays that of the first
    // line, and fast mode sticks once seen.
    if (auto it = m_claude_rows.find(merge_key); it != m_claude_rows.end()) {
      StoredUsage& kept = m_extract.rows[it->second];
      if (counts->total > kept.tokens.total_tokens) {
        kept.tokens = tokens_of(*counts);
        kept.hour_writes = counts->hour_writes;
      }
      kept.fast = kept.fast || fast;
      return true;
    }
    // The size before the append is the index of the row about to be added. The map takes a copy
    // of the key, which leaves the id free to be moved into the row.
    m_claude_rows.emplace(merge_key, m_extract.rows.size());
    append_row(date, claude_model(row), ClaudeKey{std::move(merge_key.message_id)}, *counts, fast);
    return true;
  }

  // Rows share a model text with the row before them when the name is the same.
  std::shared_ptr<const std::string> claude_model(const Row& row) {
    auto model = json_string(row.message_model);
    // Returning early leaves m_last_claude_model alone, so a name seen before and after an unknown
    // one still shares its text.
    if (!model || model->empty() || model->size() > k_max_model_bytes || *model == "<synthetic>") {
      return m_unknown_model;
    }
    if (m_last_claude_model && *m_last_claude_model == *model) return m_last_claude_model;
    m_last_claude_model = std::make_shared<const std::string>(*model);
    return m_last_claude_model;
  }

  static Tokens tokens_of(const TokenCounts& counts) {
    return Tokens{counts.input, counts.cached, counts.cache_write, counts.output, counts.total};
  }

  void append_row(util::CalendarDate date, std::shared_ptr<const std::string> model, std::optional<Key> key,
                  const TokenCounts& counts, bool fast) {
    m_extract.rows.push_back(StoredUsage{date, std::move(model), std::move(key), tokens_of(counts), counts.hour_writes, fast});
  }

  LogProvider m_provider;
  // Held by reference: the caller's HistoryTime must outlive the scanner.
  const HistoryTime& m_time;
  std::int64_t m_cutoff = 0;
  FileExtract m_extract;
  LineParser m_parser;

  // Must stay declared above m_codex_model, which the constructor initialises from it.
  std::shared_ptr<const std::string> m_unknown_model;
  std::shared_ptr<const std::string> m_codex_model;
  std::shared_ptr<const std::string> m_last_claude_model;
  // Starts true, so events count until a settings line names a provider other than openai.
  bool m_counted = true;
  TokenCounts m_previous;
  std::unordered_set<CodexKey, CodexKeyHash> m_codex_keys;
  // Values are indexes into m_extract.rows, not pointers, since the vector moves as it grows. They
  // hold because rows are only appended during a scan.
  std::unordered_map<ClaudeMergeKey, std::size_t, ClaudeMergeKeyHash> m_claude_rows;
};

}  // namespace

// Each call starts a new Scanner, so models, totals and keys never carry over from one file to the
// next.
FileExtract scan_log_file(LogReader& reader, LogProvider provider, const HistoryTime& time) {
  return Scanner(provider, time).run(reader);
}

}  // namespace tallyvane::history
