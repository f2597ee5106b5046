/*
 * Builds each session as one string in memory, writes it, sets its modification time just after
 * its last event and records the file. Each message or event becomes a Unit holding the indexes of
 * the files it appears in, so a copied session adds file indexes and no new units. Generator::run
 * must write the Claude tree, then the Codex tree, then the expected totals, which are computed
 * from these records alone. One Random feeds the whole run, so adding, removing or moving a draw
 * changes everything generated after it.
 */
#pragma once
// A deterministic generator of Claude Code and Codex session-log trees shaped like a year of heavy
// use, and of the per-day totals a history scan must report for them. The totals come from the
// generator's own bookkeeping of every message and event it writes (its own dates and prices),
// never from the product's code.
//
//   <out>/claude/projects/<project>/<session>.jsonl
//   <out>/codex/sessions/YYYY/MM/DD/rollout-...jsonl[.zst]   and copies in codex/archived_sessions
//   <out>/expected.json
//
// Shapes: a long-tailed file size (median ~100 KB, a few files of tens of MB); assistant answers
// written as 1-4 streaming lines that share one message id with growing output tokens; large user
// and tool-result lines that fail the prefilter; resumed sessions that begin with a copy of an
// earlier session; Codex sessions with repeated token_count events, events without info, a counter
// reset, a non-OpenAI session, zstd files of several frames and archived copies of live files.
// Faults that a scan must drop without losing anything: unreadable lines, repeated members, token
// counts written as fractions, zero-usage synthetic messages, over-long lines, files whose names
// are not log names, files older than the window, links to folders and logs outside the tree.
#include <fcntl.h>
#include <sys/stat.h>
#include <zstd.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tallyvane::bench::corpus {

// This is 20,788.5 days after the epoch, so "today" is day 20,788 and half over. A fixed time
// keeps the windows from moving with the clock.
inline constexpr std::int64_t k_default_now_ms = 1'796'126'400'000;  // 2026-12-01T12:00:00Z
inline constexpr std::int64_t k_day_ms = 86'400'000;
// Each window gets its own totals. The longest is shorter than the default oldest_session_days of
// 400, so some sessions can fall outside every window.
inline constexpr std::array<std::uint32_t, 3> k_windows = {30, 90, 365};

struct Options {
  std::uint64_t claude_bytes = 1ull << 30;  // log text, before compression
  std::uint64_t codex_bytes = 512ull << 20;
  std::uint64_t seed = 20'261'201;
  std::int64_t now_ms = k_default_now_ms;
  std::uint64_t median_file_bytes = 100 * 1024;
  // Spread of the logarithm of the file size: one sigma above the median is a factor of e^2, about
  // 7.4, so 100 KiB becomes about 740 KiB. The 48 MiB cap lies about 3.1 sigmas up, which roughly
  // one draw in a thousand reaches.
  double file_size_sigma = 2.0;
  std::uint64_t max_file_bytes = 48ull << 20;
  std::int64_t oldest_session_days = 400;
};

// ---------------------------------------------------------------------------------------------
// Small deterministic tools (no standard distributions: their output differs between libraries).

class Random {
 public:
  explicit Random(std::uint64_t seed) : m_state(seed) {}
  // SplitMix64: the state is a counter with a fixed odd step and the result is a scrambled copy of
  // it. The state therefore passes through all 2^64 values before it repeats, and a seed of 0
  // works like any other.
  std::uint64_t next() {
    std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Takes the top 53 bits, as many as a double holds exactly, and scales them into [0, 1). The
  // result never reaches 1, so chance(1) always holds and chance(0) never does.
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  // Both ends are included: between(1, 12) is 1 plus a remainder of 0 to 11. It needs lo <= hi,
  // and a range narrower than all 64 bits, or the divisor would wrap to 0.
  std::uint64_t between(std::uint64_t lo, std::uint64_t hi) { return lo + next() % (hi - lo + 1); }
  bool chance(double p) { return uniform() < p; }
  // Box-Muller: two uniform draws make one normal value. The second value the method could give is
  // dropped, so each call uses exactly two draws and keeps no state.
  double normal() {
    double u1 = uniform(), u2 = uniform();
    // uniform() can return 0, whose logarithm is minus infinity.
    if (u1 < 1e-300) u1 = 1e-300;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
  }
  std::uint64_t lognormal(double median, double sigma, std::uint64_t lo, std::uint64_t hi) {
    // A normal value of 0 gives the median itself. The bounds are compared as doubles before the
    // cast, because casting a double beyond the 64-bit range is undefined.
    double v = median * std::exp(sigma * normal());
    if (v < static_cast<double>(lo)) return lo;
    if (v > static_cast<double>(hi)) return hi;
    return static_cast<std::uint64_t>(v);
  }

 private:
  std::uint64_t m_state;
};

struct Date {
  std::int64_t year;
  unsigned month, day;
  auto operator<=>(const Date&) const = default;
};

// Turns days since 1970-01-01 into a Gregorian date. Years are counted from 1 March, which puts
// the leap day last and lets one formula give the month. Day 0 becomes 719,468: era 4, day 135,080
// of the era, year 369 of the era, day 306 of that year, month index 10, and so 1 January 1970.
inline Date date_of_days(std::int64_t z) {
  z += 719468;
  // Division rounds toward zero, so a negative day is first moved down to reach the era below it.
  // An era is 400 years, or 146,097 days, after which the calendar repeats.
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  unsigned d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  unsigned m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close a year that began the March before, so they belong to the next
  // calendar year.
  return Date{yoe + era * 400 + (m <= 2), m, d};
}

// Rounds down where C++ rounds toward zero: -1 ms divided by a day gives -1, the day before the
// epoch, and not 0.
inline std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

inline std::int64_t day_number(std::int64_t ms) { return floor_div(ms, k_day_ms); }

inline std::string date_text(std::int64_t days) {
  Date d = date_of_days(days);
  char out[48];
  // The fixed width matters: generate_codex cuts year, month and day out of this text by position
  // for its folder names.
  std::snprintf(out, sizeof out, "%04lld-%02u-%02u", static_cast<long long>(d.year), d.month, d.day);
  return out;
}

inline std::string timestamp_text(std::int64_t ms) {
  std::int64_t days = day_number(ms);
  // day_number rounds down, so this stays within 0 and 86,399,999 even before 1970. For the
  // default time it is 43,200,000, which prints as 12:00:00.000Z.
  std::int64_t in_day = ms - days * k_day_ms;
  char out[96];
  std::snprintf(out, sizeof out, "%sT%02lld:%02lld:%02lld.%03lldZ", date_text(days).c_str(),
                static_cast<long long>(in_day / 3'600'000), static_cast<long long>(in_day / 60'000 % 60),
                static_cast<long long>(in_day / 1000 % 60), static_cast<long long>(in_day % 1000));
  return out;
}

// Words to cut message and tool texts from: JSON-string safe, with escapes and non-ASCII inside
// words only, so a cut at a blank never splits an escape or a character.
class TextPool {
 public:
  explicit TextPool(Random& random) {
    // The words go into JSON strings as they stand, so a quote, backslash or line break must
    // already be escaped here. One raw quote would spoil the lines that contain it.
    static constexpr std::string_view k_words[] = {
        "the", "build", "failed", "in", "src/app.cpp", "line", "\\n", "\\\"ok\\\"", "value", "42", "return",
        "std::vector<int>", "{", "}", "const", "auto", "résumé", "→", "if", "else", "\\t", "fn", "let", "usage",
        "type", "assistant", "error:", "warning:", "0x7ffe", "path/to/file.rs", "\\\\", "SELECT", "*", "FROM",
        "tokens", "cache", "model", "#include", "<simdjson.h>", "done.", "npm", "install", "--save", "✓"};
    // The spare 64 bytes take the last word and separator, which may run past the pool size.
    m_text.reserve(k_pool_bytes + 64);
    while (m_text.size() < k_pool_bytes) {
      m_text += k_words[random.next() % std::size(k_words)];
      m_text += random.chance(0.08) ? " \\n " : " ";
    }
  }
  // About `size` bytes of text.
  std::string_view cut(Random& random, std::size_t size) const {
    // The start comes from the first half of the pool, so limiting the size to the other half
    // leaves room for the cut. A request above 2 MiB yields about 2 MiB; append_large serves
    // longer texts.
    if (size > k_pool_bytes / 2) size = k_pool_bytes / 2;
    std::size_t start = m_text.find(' ', random.next() % (k_pool_bytes / 2)) + 1;
    // Ends at the last blank within reach, so a cut is normally a little shorter than asked. If
    // not even one word fits, the next line takes a whole word and exceeds the size, so the cut is
    // never empty. The view points into the pool and is valid as long as the pool is.
    std::size_t end = m_text.rfind(' ', start + size);
    if (end <= start) end = m_text.find(' ', start + 1);
    return std::string_view(m_text).substr(start, end - start);
  }
  // A text of `size` bytes or more, made of repeated cuts (for lines larger than the pool).
  void append_large(std::string& out, Random& random, std::size_t size) const {
    std::size_t target = out.size() + size;
    while (out.size() < target) {
      // Each round adds at least one word and a blank, so the loop ends. The target counts from
      // the length on entry, which lets callers append to a line already begun.
      out += cut(random, std::min<std::size_t>(target - out.size() + 8, 256 * 1024));
      out += ' ';
    }
  }

 private:
  static constexpr std::size_t k_pool_bytes = 4 * 1024 * 1024;
  std::string m_text;
};

inline std::string hex_id(Random& random, std::size_t digits) {
  static constexpr char k_hex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < digits; ++i) out += k_hex[random.next() % 16];
  return out;
}

inline std::string uuid(Random& random) {
  // Has only the 8-4-4-4-12 shape of a UUID; no version or variant bits are set.
  return hex_id(random, 8) + "-" + hex_id(random, 4) + "-" + hex_id(random, 4) + "-" + hex_id(random, 4) + "-" +
         hex_id(random, 12);
}

inline std::string base62_id(Random& random, std::size_t digits) {
  static constexpr char k_chars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::string out;
  for (std::size_t i = 0; i < digits; ++i) out += k_chars[random.next() % 62];
  return out;
}

// ---------------------------------------------------------------------------------------------
// The generator's own price list for the models it writes (USD per million tokens).

struct Price {
  double input, cached, output;
};

// The names must match k_claude_models exactly. A model without a price returns nullopt, and
// expected_window then counts its tokens as unpriced instead of giving them a cost of zero.
// codex_price works the same way.
inline std::optional<Price> claude_price(std::string_view model) {
  if (model == "claude-sonnet-4-5-20250929") return Price{3, 0.3, 15};
  if (model == "claude-opus-4-6") return Price{5, 0.5, 25};
  if (model == "claude-haiku-4-5-20251001") return Price{1, 0.1, 5};
  return std::nullopt;  // claude-experimental-9
}

inline std::optional<Price> codex_price(std::string_view model) {
  if (model == "gpt-5.3-codex") return Price{1.75, 0.175, 14};
  if (model == "gpt-5.4-mini") return Price{0.75, 0.075, 4.5};
  if (model == "gpt-5.2") return Price{1.75, 0.175, 14};
  return std::nullopt;  // gpt-5-codex-preview
}

// Rules for each value: cached plus cache_write is at most input, and hour_writes is at most
// cache_write. The code subtracts these unsigned counts from each other, so breaking a rule would
// wrap to a huge number.
struct Usage {
  std::uint64_t input = 0;  // all input: cache reads and writes included
  std::uint64_t cached = 0;
  std::uint64_t cache_write = 0;
  std::uint64_t hour_writes = 0;
  std::uint64_t output = 0;
  // Cached and written tokens are already in input, so adding them here would count them twice.
  std::uint64_t total() const { return input + output; }
};

// One counted unit: a Claude message or a Codex event, with the files that hold it.
struct Unit {
  // The time of the first line written for it; its UTC day decides where the unit is counted.
  std::int64_t ms = 0;
  std::string model;
  Usage usage;
  bool counted = true;  // Codex: written while the session's provider is "openai"
  // Indexes into the files of the same ProviderCorpus. There are several when a session was
  // resumed or archived.
  std::vector<std::uint32_t> files;
};

struct LogFileInfo {
  std::filesystem::path path;
  std::int64_t mtime_ms = 0;
  std::uint64_t disk_bytes = 0;
  std::uint64_t text_bytes = 0;
};

// Both lists only grow. Units and files are referred to by position, so removing or sorting
// entries would break the links between them.
struct ProviderCorpus {
  std::vector<Unit> units;
  std::vector<LogFileInfo> files;
};

inline void set_mtime(const std::filesystem::path& path, std::int64_t ms) {
  struct timespec times[2];
  times[0].tv_sec = ms / 1000;
  // The remainder is in milliseconds: 250 becomes 250,000,000 ns. Times before 1970 would give a
  // negative value here, which the call does not accept.
  times[0].tv_nsec = (ms % 1000) * 1'000'000;
  times[1] = times[0];
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("utimensat failed");
}

inline void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Frames of at most `frame_bytes` of text each, back to back.
inline std::string zstd_frames(std::string_view text, std::size_t frame_bytes) {
  std::string out;
  // Cuts by byte count, so a log line may begin in one frame and end in the next. With 1 MiB
  // frames, 2.5 MiB of text gives three frames, the last of 512 KiB; empty text gives none.
  for (std::size_t at = 0; at < text.size(); at += frame_bytes) {
    std::string_view part = text.substr(at, frame_bytes);
    // ZSTD_compressBound is the worst case for one frame, so the buffer is large enough even for
    // text that does not shrink. Only the n bytes really used are appended.
    std::string frame(ZSTD_compressBound(part.size()), '\0');
    std::size_t n = ZSTD_compress(frame.data(), frame.size(), part.data(), part.size(), 3);
    if (ZSTD_isError(n)) throw std::runtime_error("zstd failed");
    out.append(frame.data(), n);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------

class Generator {
 public:
  Generator(const Options& options, std::filesystem::path out)
      : m_options(options), m_out(std::move(out)), m_random(options.seed), m_text(m_random) {}

  void run() {
    generate_claude();
    generate_codex();
    write_expected();
  }

  const ProviderCorpus& claude() const { return m_claude; }
  const ProviderCorpus& codex() const { return m_codex; }

 private:
  std::uint64_t file_size() {
    return m_random.lognormal(static_cast<double>(m_options.median_file_bytes), m_options.file_size_sigma, 2048,
                              m_options.max_file_bytes);
  }

  std::int64_t session_start(std::uint64_t planned_bytes) {
    // Sessions end before "now": a long session lasts longer.
    std::int64_t span = m_options.oldest_session_days * k_day_ms;
    // Allows 20 seconds for each KiB: a 100 KiB session reserves about 33 minutes, and one of 48
    // MiB about 11.4 days. With one more hour of distance from now, this gives the latest start;
    // the draw then moves it back by less than oldest_session_days.
    std::int64_t duration = static_cast<std::int64_t>(planned_bytes / 1024) * 20'000;
    std::int64_t latest = m_options.now_ms - duration - 3'600'000;
    return latest - static_cast<std::int64_t>(m_random.next() % static_cast<std::uint64_t>(span));
  }

  std::uint32_t add_file(ProviderCorpus& corpus, std::filesystem::path path, std::int64_t mtime,
                         std::uint64_t disk_bytes, std::uint64_t text_bytes) {
    corpus.files.push_back(LogFileInfo{std::move(path), mtime, disk_bytes, text_bytes});
    // The index is stored in Unit::files and stays valid because files are only appended.
    return static_cast<std::uint32_t>(corpus.files.size() - 1);
  }

  // ----- Claude Code

  struct ClaudeSession {
    std::string text;
    // Indexes into m_claude.units. Copying a session copies the indexes, so both copies stand for
    // the same messages.
    std::vector<std::size_t> units;
    std::int64_t end_ms = 0;
  };

  // The first model is listed twice, which gives it two chances in five.
  static constexpr std::string_view k_claude_models[] = {"claude-sonnet-4-5-20250929", "claude-sonnet-4-5-20250929",
                                                         "claude-opus-4-6", "claude-haiku-4-5-20251001",
                                                         "claude-experimental-9"};

  std::string claude_head(std::string_view session, std::string_view project, std::string_view type) {
    // Leaves the object open after a comma. The caller must add the message, the closing members
    // and the brace.
    std::string line = R"({"parentUuid":")" + uuid(m_random) + R"(","isSidechain":false,"userType":"external","cwd":"/home/dev/)" +
                       std::string(project) + R"(","sessionId":")" + std::string(session) +
                       R"(","version":"2.0.14","gitBranch":"main","type":")" + std::string(type) + "\",";
    return line;
  }

  void claude_user_line(ClaudeSession& s, std::string_view sid, std::string_view project, std::int64_t ms,
                        std::size_t size, bool tool_result) {
    std::string& out = s.text;
    out += claude_head(sid, project, "user");
    if (tool_result) {
      std::string id = "toolu_01" + base62_id(m_random, 22);
      out += R"("message":{"role":"user","content":[{"tool_use_id":")" + id + R"(","type":"tool_result","content":")";
      std::size_t body = out.size();
      // The same body is written twice, as content and as stdout, so each gets half the size and
      // the line comes to about the size asked for.
      m_text.append_large(out, m_random, size / 2);
      std::string copy = out.substr(body);
      out += R"("}]},"toolUseResult":{"stdout":")";
      out += copy;
      out += R"(","stderr":"","interrupted":false,"isImage":false},)";
    } else {
      out += R"("message":{"role":"user","content":")";
      out += m_text.cut(m_random, size);
      out += "\"},";
    }
    out += "\"uuid\":\"" + uuid(m_random) + "\",\"timestamp\":\"" + timestamp_text(ms) + "\"}\n";
  }

  std::string claude_usage_json(const Usage& u, std::uint64_t output) {
    // The log format lists plain input apart from the cache counts, while Usage::input includes
    // them. For 1,200 input with 1,000 read and 100 written, input_tokens is 100.
    std::uint64_t base_input = u.input - u.cached - u.cache_write;
    // Output is a parameter of its own because the earlier lines of a streamed message show less
    // than the final count. The 5-minute and 1-hour writes add up to cache_creation_input_tokens.
    return "{\"input_tokens\":" + std::to_string(base_input) + ",\"cache_creation_input_tokens\":" +
           std::to_string(u.cache_write) + ",\"cache_read_input_tokens\":" + std::to_string(u.cached) +
           ",\"cache_creation\":{\"ephemeral_5m_input_tokens\":" + std::to_string(u.cache_write - u.hour_writes) +
           ",\"ephemeral_1h_input_tokens\":" + std::to_string(u.hour_writes) + "},\"output_tokens\":" +
           std::to_string(output) + ",\"service_tier\":\"standard\"}";
  }

  void claude_assistant_line(std::string& out, std::string_view sid, std::string_view project, std::string_view id,
                             std::string_view model, const std::string& usage_json, std::int64_t ms,
                             std::size_t size) {
    out += claude_head(sid, project, "assistant");
    out += R"("message":{"id":")" + std::string(id) + R"(","type":"message","role":"assistant","model":")" +
           std::string(model) + R"(","content":[{"type":"text","text":")";
    out += m_text.cut(m_random, size);
    out += R"("}],"stop_reason":null,"stop_sequence":null,"usage":)" + usage_json + "},\"requestId\":\"req_011" +
           base62_id(m_random, 21) + "\",\"uuid\":\"" + uuid(m_random) + "\",\"timestamp\":\"" + timestamp_text(ms) +
           "\"}\n";
  }

  // Lines a scan must skip without any effect: each carries an id that is never counted.
  void claude_fault(ClaudeSession& s, std::string_view sid, std::string_view project, std::int64_t ms) {
    // No Unit is recorded for this id, so a scan that accepted the line would differ from the
    // expected totals; the first two cases would add 1,500 tokens.
    std::string id = "msg_01" + base62_id(m_random, 22);
    Usage u{1200, 1000, 100, 0, 300};
    std::string line;
    switch (m_random.next() % 4) {
      case 0:  // cut off in the middle
        claude_assistant_line(line, sid, project, id, "claude-opus-4-6", claude_usage_json(u, 300), ms, 400);
        // Half of a JSON object has no closing brace and cannot be parsed. The line break is lost
        // with the second half and must be put back, or the next good line would join the broken
        // one.
        line.resize(line.size() / 2);
        line += '\n';
        break;
      case 1:  // a member written twice
        claude_assistant_line(line, sid, project, id, "claude-opus-4-6", claude_usage_json(u, 300), ms, 400);
        // Goes in right after the opening brace, so the object has this "type" as well as the one
        // from claude_head.
        line.insert(1, "\"type\":\"assistant\",");
        break;
      case 2:  // a count written as a fraction
        claude_assistant_line(line, sid, project, id, "claude-opus-4-6",
                              R"({"input_tokens":5.0,"cache_read_input_tokens":0,"output_tokens":30})", ms, 400);
        break;
      default:  // an error message without usage
        claude_assistant_line(line, sid, project, id, "<synthetic>",
                              R"({"input_tokens":0,"output_tokens":0,"cache_creation_input_tokens":0,"cache_read_input_tokens":0})",
                              ms, 200);
        break;
    }
    s.text += line;
  }

  void claude_message(ClaudeSession& s, std::string_view sid, std::string_view project, std::int64_t ms,
                      std::string_view model) {
    Unit unit;
    unit.ms = ms;
    unit.model = std::string(model);
    Usage& u = unit.usage;
    u.cached = m_random.between(8'000, 160'000);
    u.cache_write = m_random.chance(0.7) ? m_random.between(0, 6'000) : 0;
    u.hour_writes = m_random.chance(0.2) ? u.cache_write / 3 : 0;
    // Input is built up from its parts, so it can never be smaller than cached plus written
    // tokens. Between 1 and 12 tokens are left as plain input.
    u.input = m_random.between(1, 12) + u.cached + u.cache_write;
    u.output = m_random.between(40, 2'500);
    std::string id = "msg_01" + base62_id(m_random, 22);
    std::size_t lines = 1 + m_random.next() % 4;
    for (std::size_t i = 0; i < lines; ++i) {
      // Earlier lines show a growing share and the last one the full count. For 1,000 output
      // tokens in three lines these are 250, 500 and 1,000. The expected total takes 1,000, so a
      // scan that added up the lines would report too much.
      std::uint64_t shown = i + 1 == lines ? u.output : std::max<std::uint64_t>(1, u.output * (i + 1) / (lines + 1));
      claude_assistant_line(s.text, sid, project, id, model, claude_usage_json(u, shown), ms + static_cast<std::int64_t>(i),
                            m_random.lognormal(900, 0.9, 120, 6'000));
    }
    // The index is taken before the push, when the size is still the position of the new unit.
    s.units.push_back(m_claude.units.size());
    m_claude.units.push_back(std::move(unit));
  }

  void generate_claude() {
    std::vector<std::string> projects;
    for (int i = 0; i < 40; ++i) projects.push_back("-home-dev-project-" + std::to_string(i));
    std::vector<ClaudeSession> resumable;  // recent small sessions, to copy into a resumed one
    std::uint64_t written = 0;
    while (written < m_options.claude_bytes) {
      // The last file is limited to what remains plus 2,048 bytes, so a large draw cannot
      // overshoot the requested amount by much.
      std::uint64_t planned = std::min(file_size(), m_options.claude_bytes - written + 2048);
      std::string project = projects[m_random.next() % projects.size()];
      std::string sid = uuid(m_random);
      ClaudeSession s;
      std::int64_t ms = session_start(planned);
      if (!resumable.empty() && m_random.chance(0.08)) {
        const ClaudeSession& earlier = resumable[m_random.next() % resumable.size()];
        // The copied lines keep their old session id and message ids, and their units are reused,
        // so each message still counts once. If the copy already reaches the planned size, the
        // loop below adds nothing and the file is a pure copy.
        s.text = earlier.text;
        s.units = earlier.units;
        // New lines start at least ten minutes after the copied ones end, which keeps the times in
        // the file in order.
        ms = std::max(ms, earlier.end_ms + 600'000);
      }
      std::string_view model = k_claude_models[m_random.next() % std::size(k_claude_models)];
      while (s.text.size() < planned) {
        ms += static_cast<std::int64_t>(m_random.between(2'000, 40'000));
        if (m_random.chance(0.3)) claude_user_line(s, sid, project, ms, m_random.lognormal(400, 0.8, 40, 4'000), false);
        claude_message(s, sid, project, ms, model);
        if (m_random.chance(0.004)) claude_fault(s, sid, project, ms + 500);
        std::size_t result = m_random.lognormal(6'000, 1.6, 200, 3'000'000);
        if (planned > (16u << 20) && m_random.chance(0.002)) result = 9u << 20;  // over the line bound
        claude_user_line(s, sid, project, ms + 1'000, result, true);
        ms += 1'000;
      }
      s.end_ms = ms;
      std::filesystem::path path = m_out / "claude" / "projects" / project / (sid + ".jsonl");
      write_bytes(path, s.text);
      // Later than the last line written, as expected_window relies on when it chooses files by
      // modification time. It must be set after the write, which would change it.
      std::int64_t mtime = ms + 2'000;
      set_mtime(path, mtime);
      std::uint32_t file = add_file(m_claude, path, mtime, s.text.size(), s.text.size());
      // Covers copied units too: a message first written to file 0 and resumed in file 7 ends up
      // with both indexes.
      for (std::size_t unit : s.units) m_claude.units[unit].files.push_back(file);
      written += s.text.size();
      if (s.text.size() < (2u << 20)) {
        // Keeps the 16 latest sessions below 2 MiB, dropping the oldest. Resumed sessions join the
        // list as well, so a message can pass through several copies.
        if (resumable.size() >= 16) resumable.erase(resumable.begin());
        resumable.push_back(std::move(s));
      }
    }
    // Names that are not log names: read by mistake, they would add a message.
    ClaudeSession decoy;
    claude_message(decoy, "decoy", projects[0], m_options.now_ms - k_day_ms, "claude-opus-4-6");
    // claude_message has just recorded a unit for the decoy. It is marked at once, while it is
    // still the last one, so that expected_window skips it.
    m_claude.units.back().counted = false;
    for (std::string_view name : {"notes.JSONL", "old.jsonl.gz", "jsonl", ".jsonl"}) {
      std::filesystem::path path = m_out / "claude" / "projects" / projects[0] / name;
      // These files are not passed to add_file, so they are missing from the expected file counts
      // too.
      write_bytes(path, decoy.text);
    }
    // Links inside the tree to a folder and a log outside it: followed, they would add the message.
    std::filesystem::path outside = m_out / "outside" / "claude";
    write_bytes(outside / "linked.jsonl", decoy.text);
    // The decoys above have already created the projects folder and projects[0], which the links
    // need as parents even when no session was written.
    std::filesystem::create_directory_symlink(outside, m_out / "claude" / "projects" / "linked-project");
    std::filesystem::create_symlink(outside / "linked.jsonl",
                                    m_out / "claude" / "projects" / projects[0] / "linked.jsonl");
  }

  // ----- Codex

  static constexpr std::string_view k_codex_models[] = {"gpt-5.3-codex", "gpt-5.3-codex", "gpt-5.4-mini", "gpt-5.2",
                                                        "gpt-5-codex-preview"};

  // Cached is part of input and reasoning is part of output, so a total is input plus output.
  struct Totals {
    std::uint64_t input = 0, cached = 0, output = 0, reasoning = 0;
  };

  std::string codex_line(std::int64_t ms, std::string_view type, const std::string& payload) {
    return "{\"timestamp\":\"" + timestamp_text(ms) + "\",\"type\":\"" + std::string(type) + "\",\"payload\":" + payload +
           "}\n";
  }

  std::string token_count_line(std::int64_t ms, const Totals& t, const Totals& last) {
    // The first object holds the running sum since the counters began and the second only the
    // latest call.
    auto usage = [](const Totals& u) {
      return "{\"input_tokens\":" + std::to_string(u.input) + ",\"cached_input_tokens\":" + std::to_string(u.cached) +
             ",\"output_tokens\":" + std::to_string(u.output) + ",\"reasoning_output_tokens\":" +
             std::to_string(u.reasoning) + ",\"total_tokens\":" + std::to_string(u.input + u.output) + "}";
    };
    return codex_line(ms, "event_msg",
                      "{\"type\":\"token_count\",\"info\":{\"total_token_usage\":" + usage(t) +
                          ",\"last_token_usage\":" + usage(last) +
                          ",\"model_context_window\":272000},\"rate_limits\":{\"primary\":{\"used_percent\":" +
                          std::to_string(m_random.between(1, 90)) +
                          ".0,\"window_minutes\":300,\"resets_in_seconds\":9000},\"secondary\":{\"used_percent\":12.0,"
                          "\"window_minutes\":10080,\"resets_in_seconds\":400000}}}");
  }

  std::string session_meta(std::int64_t ms, std::string_view sid, std::string_view provider) {
    std::string text(m_text.cut(m_random, 3'000));
    return codex_line(ms, "session_meta",
                      "{\"id\":\"" + std::string(sid) + "\",\"timestamp\":\"" + timestamp_text(ms) +
                          "\",\"cwd\":\"/home/dev/work\",\"originator\":\"codex_cli_rs\",\"cli_version\":\"0.46.0\","
                          "\"instructions\":\"" + text + "\",\"source\":\"cli\",\"model_provider\":\"" +
                          std::string(provider) + "\"}");
  }

  void generate_codex() {
    std::uint64_t written = 0;
    while (written < m_options.codex_bytes) {
      std::uint64_t planned = std::min(file_size(), m_options.codex_bytes - written + 2048);
      std::string sid = uuid(m_random);
      std::int64_t start = session_start(planned);
      std::int64_t ms = start;
      bool counted = !m_random.chance(0.02);
      bool reset_planned = m_random.chance(0.03);
      std::string text = session_meta(ms, sid, counted ? "openai" : "ollama");
      std::vector<std::size_t> units;
      Totals totals;
      std::size_t events = 0;
      while (text.size() < planned) {
        ms += static_cast<std::int64_t>(m_random.between(5'000, 90'000));
        // Waiting for more than 200,000 input tokens makes the reset visible: the next event
        // brings at most 60,000, so the running sum is sure to fall.
        if (reset_planned && events >= 4 && totals.input > 200'000) {
          // A second session in the same file: its counters start again from zero.
          text += session_meta(ms, uuid(m_random), "openai");
          // The new header names "openai", so in a file that began with another provider the
          // events from here on count while the earlier ones do not.
          counted = true;
          totals = Totals{};
          reset_planned = false;
        }
        // Drawn anew for each turn, so one file mixes models. The token counts that follow belong
        // to the model of the latest turn_context line.
        std::string model(k_codex_models[m_random.next() % std::size(k_codex_models)]);
        text += codex_line(ms, "turn_context",
                           "{\"cwd\":\"/home/dev/work\",\"approval_policy\":\"on-request\",\"sandbox_policy\":{\"mode\":"
                           "\"workspace-write\"},\"model\":\"" + model + "\",\"effort\":\"medium\",\"summary\":\"auto\"}");
        text += codex_line(ms, "response_item",
                           "{\"type\":\"message\",\"role\":\"user\",\"content\":[{\"type\":\"input_text\",\"text\":\"" +
                               std::string(m_text.cut(m_random, m_random.lognormal(300, 1.0, 20, 5'000))) + "\"}]}");
        text += codex_line(ms, "event_msg", "{\"type\":\"user_message\",\"message\":\"" +
                                                std::string(m_text.cut(m_random, 200)) + "\",\"kind\":\"plain\"}");
        std::size_t calls = 1 + m_random.next() % 4;
        for (std::size_t c = 0; c < calls; ++c) {
          std::string call = "call_" + base62_id(m_random, 24);
          text += codex_line(ms, "response_item",
                             "{\"type\":\"reasoning\",\"summary\":[],\"content\":null,\"encrypted_content\":\"gAAAA" +
                                 base62_id(m_random, m_random.between(400, 2'400)) + "\"}");
          text += codex_line(ms, "response_item",
                             "{\"type\":\"function_call\",\"name\":\"shell\",\"arguments\":\"{\\\"command\\\":[\\\"bash\\\",\\\"-lc\\\",\\\"" +
                                 std::string(m_text.cut(m_random, 80)) + "\\\"]}\",\"call_id\":\"" + call + "\"}");
          std::string output = "{\"type\":\"function_call_output\",\"call_id\":\"" + call + "\",\"output\":\"";
          m_text.append_large(output, m_random, m_random.lognormal(3'000, 1.5, 50, 2'000'000));
          output += "\"}";
          text += codex_line(ms, "response_item", output);
          ms += 1'500;
          if (m_random.chance(0.05)) {  // an event that carries only rate limits
            text += codex_line(ms, "event_msg", "{\"type\":\"token_count\",\"info\":null,\"rate_limits\":null}");
          }
          Totals last;
          last.input = m_random.between(5'000, 60'000);
          // Between 50 and 95 percent of the input, rounded down, and so never more than the
          // input.
          last.cached = last.input * m_random.between(50, 95) / 100;
          last.output = m_random.between(50, 3'000);
          last.reasoning = last.output / 3;
          totals.input += last.input;
          totals.cached += last.cached;
          totals.output += last.output;
          totals.reasoning += last.reasoning;
          // Kept as a string because the line contains a random percentage: building it a second
          // time would give a different line and not a true repeat.
          std::string event = token_count_line(ms, totals, last);
          text += event;
          if (m_random.chance(0.1)) text += event;  // written twice: counted once
          Unit unit;
          unit.ms = ms;
          unit.model = model;
          unit.counted = counted;
          // The two zeros are cache_write and hour_writes. Reasoning is left out because output
          // already contains it.
          unit.usage = Usage{last.input, last.cached, 0, 0, last.output};
          units.push_back(m_codex.units.size());
          m_codex.units.push_back(std::move(unit));
          ++events;
        }
        text += codex_line(ms, "event_msg", "{\"type\":\"agent_message\",\"message\":\"" +
                                                std::string(m_text.cut(m_random, 300)) + "\"}");
      }
      std::int64_t mtime = ms + 3'000;
      // The folder follows the start of the session, while its events count on their own days. A
      // session that runs past midnight therefore holds events of a later day than its folder.
      std::string day = date_text(day_number(start));
      // The first 19 characters end at the seconds, and colons become hyphens:
      // 2026-12-01T12-00-00.
      std::string stamp = timestamp_text(start).substr(0, 19);
      for (char& c : stamp) {
        if (c == ':') c = '-';
      }
      std::string name = "rollout-" + stamp + "-" + sid + ".jsonl";
      std::filesystem::path folder =
          m_out / "codex" / "sessions" / day.substr(0, 4) / day.substr(5, 2) / day.substr(8, 2);
      bool compressed = m_random.chance(0.25);
      std::string disk = compressed ? zstd_frames(text, 1u << 20) : std::string();
      std::filesystem::path path = folder / (compressed ? name + ".zst" : name);
      write_bytes(path, compressed ? std::string_view(disk) : std::string_view(text));
      set_mtime(path, mtime);
      std::vector<std::uint32_t> files = {
          add_file(m_codex, path, mtime, compressed ? disk.size() : text.size(), text.size())};
      if (m_random.chance(0.08)) {  // archived later: a second copy of the same events
        // The copy is always plain text, even if the live file is compressed, so the same events
        // may exist once as .jsonl.zst and once as .jsonl.
        std::filesystem::path copy = m_out / "codex" / "archived_sessions" / name;
        write_bytes(copy, text);
        // The copy is an hour newer, so a cutoff can fall between the two files. The events then
        // still count through the copy.
        set_mtime(copy, mtime + 3'600'000);
        files.push_back(add_file(m_codex, copy, mtime + 3'600'000, text.size(), text.size()));
      }
      for (std::size_t unit : units) {
        for (std::uint32_t file : files) m_codex.units[unit].files.push_back(file);
      }
      // Counts the session's text once; an archived copy comes on top of the requested size.
      written += text.size();
    }
    // An event that no scan may count: under a name that is not a log name, and behind links.
    std::int64_t ms = m_options.now_ms - k_day_ms;
    // Serves as both the running sum and the latest call, as in the first event of a session.
    // Unlike the Claude decoy it gets no Unit, so there is nothing to mark as uncounted.
    Totals event{50'000, 10'000, 700, 0};
    std::string decoy = session_meta(ms, "decoy", "openai") +
                        codex_line(ms, "turn_context", "{\"model\":\"gpt-5.2\"}") + token_count_line(ms, event, event);
    write_bytes(m_out / "codex" / "sessions" / "2026" / "notes.JSONL", decoy);
    std::filesystem::path outside = m_out / "outside" / "codex";
    write_bytes(outside / "rollout-linked.jsonl", decoy);
    std::filesystem::create_directory_symlink(outside, m_out / "codex" / "sessions" / "linked");
    // The folder exists only if some session happened to be archived, and the link below needs it.
    std::filesystem::create_directories(m_out / "codex" / "archived_sessions");
    std::filesystem::create_symlink(outside / "rollout-linked.jsonl",
                                    m_out / "codex" / "archived_sessions" / "rollout-linked.jsonl");
  }

  // ----- Expected totals

  nlohmann::json expected_window(const ProviderCorpus& corpus, bool claude, std::uint32_t window) {
    std::int64_t today = day_number(m_options.now_ms);
    // Today is part of the window: 30 days up to day 20,788 start at day 20,759, which is
    // 2026-11-02.
    std::int64_t first_day = today - window + 1;
    // Reaches back one day more than the window. For 30 days it is 2026-10-31T12:00, before the
    // first counted day begins. Files are newer than their last event, so this limit drops no
    // event of the window; it decides which files are counted as read.
    std::int64_t cutoff = m_options.now_ms - (static_cast<std::int64_t>(window) + 1) * k_day_ms;
    std::vector<bool> taken(corpus.files.size());
    std::size_t files_taken = 0;
    for (std::size_t i = 0; i < corpus.files.size(); ++i) {
      taken[i] = corpus.files[i].mtime_ms >= cutoff;
      files_taken += taken[i];
    }
    struct Day {
      std::uint64_t input = 0, cached = 0, cache_write = 0, output = 0, total = 0, unpriced = 0, records = 0;
      double cost = 0;
    };
    std::map<std::int64_t, Day> days;
    std::uint64_t records = 0;
    std::map<std::string, std::uint64_t> models;
    for (const Unit& unit : corpus.units) {
      if (!unit.counted) continue;
      bool in_taken_file = false;
      // One chosen file is enough, and further ones change nothing, so a unit held by several
      // files is added once.
      for (std::uint32_t f : unit.files) in_taken_file = in_taken_file || taken[f];
      std::int64_t day = day_number(unit.ms);
      if (!in_taken_file || day < first_day || day > today) continue;
      const Usage& u = unit.usage;
      // Creates the day at its first unit, so days without any are absent from the result and not
      // listed as zero.
      Day& d = days[day];
      d.input += u.input;
      d.cached += u.cached;
      d.cache_write += u.cache_write;
      d.output += u.output;
      d.total += u.total();
      ++d.records;
      ++records;
      models[unit.model] += u.total();
      auto price = claude ? claude_price(unit.model) : codex_price(unit.model);
      // Tokens without a price stay in the day's and the model's totals; only the cost leaves them
      // out.
      if (!price) {
        d.unpriced += u.total();
        continue;
      }
      double uncached = static_cast<double>(u.input - u.cached - u.cache_write);
      if (claude) {
        // Cache writes cost 1.25 times the input price for five minutes and twice for an hour. For
        // claude-opus-4-6 with 10 plain, 10,000 cached, 2,000 five-minute, 1,000 one-hour and
        // 1,000 output tokens the sum is 50 + 25,000 + 5,000 + 12,500 + 10,000 = 52,550, or
        // $0.05255.
        d.cost += (uncached * price->input + static_cast<double>(u.output) * price->output +
                   static_cast<double>(u.cached) * price->cached +
                   static_cast<double>(u.cache_write - u.hour_writes) * price->input * 1.25 +
                   static_cast<double>(u.hour_writes) * price->input * 2) /
                  1e6;
      } else {
        // Codex units have no cache writes. For gpt-5.2 with 50,000 input, 10,000 of it cached,
        // and 700 output tokens: 70,000 + 1,750 + 9,800 = 81,550, or $0.08155.
        d.cost += (static_cast<double>(u.input - u.cached) * price->input +
                   static_cast<double>(u.cached) * price->cached + static_cast<double>(u.output) * price->output) /
                  1e6;
      }
    }
    nlohmann::json out;
    out["files"] = files_taken;
    out["records"] = records;
    out["models"] = models;
    // Set to an empty object first, so a window without any units is written as {} and not as
    // null.
    nlohmann::json& by_day = out["days"] = nlohmann::json::object();
    for (const auto& [day, d] : days) {
      by_day[date_text(day)] = {{"inputTokens", d.input},   {"cachedInputTokens", d.cached},
                                {"cacheWriteTokens", d.cache_write}, {"outputTokens", d.output},
                                {"totalTokens", d.total},   {"unpricedTokens", d.unpriced},
                                {"cost", d.cost}};
    }
    return out;
  }

  void write_expected() {
    nlohmann::json expected;
    expected["now"] = m_options.now_ms;
    // Days are cut at midnight UTC here, so a scan must use the same zone and the same "now" to
    // arrive at these figures.
    expected["zone"] = 0;
    // The tuples hold pointers, which avoids copying both corpora. The flag chooses the price list
    // and the cost formula.
    for (auto [name, corpus, claude] : {std::tuple{"claude", &m_claude, true}, std::tuple{"codex", &m_codex, false}}) {
      std::uint64_t disk = 0, text = 0;
      for (const LogFileInfo& f : corpus->files) {
        disk += f.disk_bytes;
        text += f.text_bytes;
      }
      nlohmann::json& p = expected[name];
      p["logFiles"] = corpus->files.size();
      p["diskBytes"] = disk;
      p["textBytes"] = text;
      for (std::uint32_t window : k_windows) p["windows"][std::to_string(window)] = expected_window(*corpus, claude, window);
    }
    std::ofstream(m_out / "expected.json") << expected.dump(1) << "\n";
  }

  Options m_options;
  std::filesystem::path m_out;
  // Must be declared before m_text: members are initialised in this order, and the text pool
  // already draws from it in the constructor.
  Random m_random;
  TextPool m_text;
  ProviderCorpus m_claude;
  ProviderCorpus m_codex;
};

// Writes the corpus into `out` (which must be empty or missing).
inline void generate(const Options& options, const std::filesystem::path& out) {
  Generator generator(options, out);
  generator.run();
}

}  // namespace tallyvane::bench::corpus
