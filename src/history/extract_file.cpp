/*
 * Names the extract file of a log, writes an extract as JSON text and reads it back. Reading works
 * from the outside in: the stamp is compared first, then each record goes through
 * read_stored_usage, which restores its key and tokens. One failed check refuses the whole text,
 * so the caller gets all the rows or none. Parsed elements point into a parser kept per thread, so
 * whatever the result keeps is copied out of them. The writer applies none of the reader's limits.
 */
#include "history/extract_file.hpp"

#include <algorithm>
#include <array>
#include <iterator>

#include <fmt/format.h>
#include <simdjson.h>

#include "history/json_line.hpp"
#include "util/json_writer.hpp"
#include "util/sha256.hpp"

namespace tallyvane::history {
namespace {

// Totals must stay below this bound, up to which a double holds every integer exactly. The largest
// accepted total is 9007199254740991.
constexpr std::uint64_t k_total_limit = 9'007'199'254'740'992;  // 2^53
constexpr std::size_t k_max_stored_model_bytes = 200;
constexpr std::size_t k_max_stored_message_id_bytes = 200;
// A parser that read a large extract gives its buffers back afterwards.
constexpr std::size_t k_retained_parser_capacity = 1024 * 1024;

using Object = simdjson::dom::object;

// The type test comes first because value_unsafe skips the error check. simdjson gives integers
// above the int64 range another type, and 1.0 is a double, so both are refused.
std::optional<std::int64_t> json_integer(JsonElement value) {
  if (value.type() != simdjson::dom::element_type::INT64) return std::nullopt;
  return value.get_int64().value_unsafe();
}

std::optional<bool> json_bool(JsonElement value) {
  if (!value.is_bool()) return std::nullopt;
  return value.get_bool().value_unsafe();
}

// Returns all N members or nothing. They come in the order of `names`, not of the JSON text, and
// callers rely on that order when they unpack them.
template <std::size_t N>
std::optional<std::array<JsonElement, N>> required_members(JsonElement value,
                                                           const std::array<std::string_view, N>& names) {
  if (!value.is_object()) return std::nullopt;
  std::array<std::optional<JsonElement>, N> found;
  if (!read_members(value.get_object().value_unsafe(), names, found)) return std::nullopt;
  std::array<JsonElement, N> out;
  for (std::size_t i = 0; i < N; ++i) {
    if (!found[i]) return std::nullopt;
    out[i] = *found[i];
  }
  return out;
}

// On overflow `sum` holds the wrapped value, so it may be used only after a true result.
bool add_fits(std::uint64_t a, std::uint64_t b, std::uint64_t& sum) { return !__builtin_add_overflow(a, b, &sum); }

// A stored key: missing or null reads as none; otherwise one member, "Codex" or "Claude".
// The outer optional is empty when the key is unusable.
std::optional<std::optional<Key>> restore_key(const std::optional<JsonElement>& value) {
  // This is success without a key: the outer optional is filled and the inner one empty. The plain
  // nullopt returned further down means the record is unusable.
  if (!value || value->is_null()) return std::optional<Key>{};
  if (!value->is_object()) return std::nullopt;
  Object object = value->get_object().value_unsafe();
  // Exactly one member is required, which also makes it valid to dereference begin() below.
  if (object.size() != 1) return std::nullopt;
  simdjson::dom::key_value_pair member = *object.begin();
  if (member.key == "Claude") {
    auto id = json_string(member.value);
    if (!id || id->size() > k_max_stored_message_id_bytes) return std::nullopt;
    return std::optional<Key>{ClaudeKey{std::string(*id)}};
  }
  if (member.key != "Codex" || !member.value.is_array()) return std::nullopt;
  simdjson::dom::array parts = member.value.get_array().value_unsafe();
  if (parts.size() != 4) return std::nullopt;
  auto event_ms = json_integer(parts.at(0).value_unsafe());
  auto input = json_count(parts.at(1).value_unsafe());
  auto cached = json_count(parts.at(2).value_unsafe());
  auto output = json_count(parts.at(3).value_unsafe());
  std::uint64_t total = 0;
  // Cached input is a part of input. [1000,50,20,10] passes with total 60 and 20 cached of 50;
  // with 60 cached of 50 it is refused. The tests for missing values must stay ahead of the
  // dereferences.
  if (!event_ms || !input || !cached || !output || !add_fits(*input, *output, total) || total >= k_total_limit ||
      *cached > *input) {
    return std::nullopt;
  }
  return std::optional<Key>{CodexKey{*event_ms, *input, *cached, *output}};
}

std::optional<Tokens> restore_tokens(JsonElement value) {
  auto members = required_members(value, std::array<std::string_view, 5>{"inputTokens", "cachedInputTokens",
                                                                         "cacheWriteTokens", "outputTokens",
                                                                         "totalTokens"});
  if (!members) return std::nullopt;
  std::array<std::uint64_t, 5> counts{};
  for (std::size_t i = 0; i < counts.size(); ++i) {
    auto count = json_count((*members)[i]);
    if (!count) return std::nullopt;
    counts[i] = *count;
  }
  // Filled by position, so the order of the names above must match the order of the fields in
  // Tokens.
  Tokens tokens{counts[0], counts[1], counts[2], counts[3], counts[4]};
  std::uint64_t sum = 0;
  std::uint64_t cache_parts = 0;
  // The total must be exactly input plus output, and the two cache counts together must fit within
  // input. Input 100, cached 60, cache write 30, output 20 and total 120 pass, since 60 + 30 is
  // 90. Total 121 is refused, and so is cache write 50, which makes 110 of 100.
  if (!add_fits(tokens.input_tokens, tokens.output_tokens, sum) || sum != tokens.total_tokens ||
      tokens.total_tokens >= k_total_limit ||
      !add_fits(tokens.cached_input_tokens, tokens.cache_write_tokens, cache_parts) ||
      cache_parts > tokens.input_tokens) {
    return std::nullopt;
  }
  return tokens;
}

// Consecutive records of one model share its text, as the rows of a parsed log do.
class ModelTexts {
 public:
  std::shared_ptr<const std::string> get(std::string_view text) {
    // Only the last text is remembered: models A, A, B, A produce three strings. A change of model
    // makes a new string and never alters the old one, which earlier rows still hold.
    if (!m_last || *m_last != text) m_last = std::make_shared<const std::string>(text);
    return m_last;
  }

 private:
  std::shared_ptr<const std::string> m_last;
};

std::optional<StoredUsage> read_stored_usage(JsonElement record, ModelTexts& models) {
  if (!record.is_object()) return std::nullopt;
  std::array<std::optional<JsonElement>, 6> found;
  if (!read_members(record.get_object().value_unsafe(),
                    std::array<std::string_view, 6>{"date", "model", "key", "tokens", "hour_writes", "fast"}, found)) {
    return std::nullopt;
  }
  // Every member but `key`, at index 2, is required; restore_key accepts its absence.
  if (!found[0] || !found[1] || !found[3] || !found[4] || !found[5]) return std::nullopt;
  auto date_text = json_string(*found[0]);
  auto date = date_text ? util::parse_date_text(*date_text) : std::nullopt;
  auto model = json_string(*found[1]);
  auto key = restore_key(found[2]);
  auto tokens = restore_tokens(*found[3]);
  auto hour_writes = json_count(*found[4]);
  auto fast = json_bool(*found[5]);
  // `tokens` is tested before `hour_writes` is compared with it. Those writes are a part of the
  // cache writes, so they cannot exceed them.
  if (!date || !model || model->size() > k_max_stored_model_bytes || !key || !tokens || !hour_writes || !fast ||
      *hour_writes > tokens->cache_write_tokens) {
    return std::nullopt;
  }
  return StoredUsage{*date, models.get(*model), std::move(*key), *tokens, *hour_writes, *fast};
}

// Every record must be usable, else the whole extract is refused.
std::optional<std::vector<StoredUsage>> restore_rows(simdjson::dom::array records) {
  std::vector<StoredUsage> rows;
  rows.reserve(records.size());
  ModelTexts models;
  for (JsonElement record : records) {
    auto row = read_stored_usage(record, models);
    if (!row) return std::nullopt;
    rows.push_back(std::move(*row));
  }
  return rows;
}

// Each thread has its own parser, so no lock is needed. The next parse on the same thread
// invalidates the elements of the previous one.
simdjson::dom::parser& extract_parser() {
  thread_local simdjson::dom::parser parser;
  return parser;
}

void append_key(std::string& out, const std::optional<Key>& key) {
  if (!key) {
    out += "null";
    return;
  }
  // Whatever is not a CodexKey is taken to be a ClaudeKey; std::get throws if the variant holds
  // something else.
  if (const auto* codex = std::get_if<CodexKey>(&*key)) {
    fmt::format_to(std::back_inserter(out), "{{\"Codex\":[{},{},{},{}]}}", codex->event_ms, codex->input_tokens,
                   codex->cached_input_tokens, codex->output_tokens);
    return;
  }
  out += "{\"Claude\":";
  util::append_json_string(out, std::get<ClaudeKey>(*key).message_id);
  out += '}';
}

}  // namespace

bool is_extract_file_name(std::string_view name) {
  constexpr std::size_t k_digest_digits = 64;
  // The length test, 64 + 5 = 69, also guarantees that `name.begin() + k_digest_digits` below lies
  // inside the name.
  if (name.size() != k_digest_digits + 5 || !name.ends_with(".json")) return false;
  return std::all_of(name.begin(), name.begin() + k_digest_digits, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

std::filesystem::path extract_cache_path(const std::filesystem::path& folder, LogProvider provider,
                                         const std::filesystem::path& log_path) {
  // Hashed ahead of the path, so one path under two providers gives two file names. Changing these
  // values would change the names and leave stored extracts unfound.
  char provider_byte = provider == LogProvider::claude ? 1 : 0;
  util::Sha256 digest;
  // The path is hashed exactly as given: "/a/b" and "/a/./b" get different names.
  digest.update(std::string_view(&provider_byte, 1)).update(log_path.native());
  util::Sha256Digest bytes = digest.finish();
  return folder / (util::to_hex(bytes.data(), bytes.size()) + ".json");
}

std::string write_stored_extract(const FileExtract& extract, const ExtractStamp& stamp) {
  std::string out;
  // Only an estimate to save reallocations: ten rows reserve 96 + 2400 = 2496 bytes, and longer
  // text still grows the string.
  out.reserve(96 + extract.rows.size() * 240);
  auto to = std::back_inserter(out);
  fmt::format_to(to, "{{\"version\":{},\"len\":{},\"modified\":", k_extract_version, stamp.len);
  util::append_json_string(out, stamp.modified);
  fmt::format_to(to, ",\"zone\":{},\"partial\":{},\"records\":[", stamp.zone, extract.partial);
  bool first = true;
  for (const StoredUsage& row : extract.rows) {
    if (!first) out += ',';
    first = false;
    out += "{\"date\":\"";
    out += util::format_date_text(row.date);
    out += "\",\"model\":";
    // The model pointer is dereferenced without a test, so each row must have one.
    util::append_json_string(out, *row.model);
    out += ",\"key\":";
    append_key(out, row.key);
    const Tokens& t = row.tokens;
    // These names must match those asked for in restore_tokens and read_stored_usage, or the
    // record is refused when read back.
    fmt::format_to(to,
                   ",\"tokens\":{{\"inputTokens\":{},\"cachedInputTokens\":{},\"cacheWriteTokens\":{},"
                   "\"outputTokens\":{},\"totalTokens\":{}}},\"hour_writes\":{},\"fast\":{}}}",
                   t.input_tokens, t.cached_input_tokens, t.cache_write_tokens, t.output_tokens, t.total_tokens,
                   row.hour_writes, row.fast);
  }
  out += "]}";
  return out;
}

std::optional<FileExtract> read_stored_extract(std::string_view text, const ExtractStamp& expected) {
  simdjson::dom::parser& parser = extract_parser();
  // Runs on every return, after the result has been built. Replacing the parser frees the parsed
  // document, so the result must not hold views into it. Smaller parsers are kept, and the next
  // read reuses their buffers.
  struct Release {
    simdjson::dom::parser& parser;
    ~Release() {
      if (parser.capacity() > k_retained_parser_capacity) parser = simdjson::dom::parser{};
    }
  } release{parser};
  // simdjson may read some bytes past the end of its input, so with this flag it copies text that
  // lacks the padding into its own buffer.
  auto root = parser.parse(text.data(), text.size(), /*realloc_if_needed=*/true);
  if (root.error()) return std::nullopt;
  auto members = required_members(root.value_unsafe(), std::array<std::string_view, 6>{
                                                           "version", "len", "modified", "zone", "partial", "records"});
  if (!members) return std::nullopt;
  auto [version, len, modified, zone, partial, records] = *members;
  auto version_value = json_integer(version);
  auto len_value = json_count(len);
  auto modified_value = json_string(modified);
  auto zone_value = json_integer(zone);
  auto partial_value = json_bool(partial);
  // A stale stamp and a malformed one end alike: if the log grew from 500 to 520 bytes, `len` no
  // longer matches and the extract is refused.
  if (!version_value || *version_value != k_extract_version || !len_value || *len_value != expected.len ||
      !modified_value || *modified_value != expected.modified || !zone_value || *zone_value != expected.zone ||
      !partial_value || !records.is_array()) {
    return std::nullopt;
  }
  simdjson::dom::array record_array = records.get_array().value_unsafe();
  // Checked before restore_rows, which reserves space for as many rows as the array has records.
  if (record_array.size() > k_max_extract_records) return std::nullopt;
  auto rows = restore_rows(record_array);
  if (!rows) return std::nullopt;
  return FileExtract{std::move(*rows), *partial_value, true};
}

}  // namespace tallyvane::history
