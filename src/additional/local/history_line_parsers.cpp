/*
 * Picks the usage events out of single JSON lines and gives each a key, a time in Unix
 * milliseconds and a token count. A parser first decides whether the line is of its kind and
 * returns an empty list if not; only after that does a missing or inconsistent field reject the
 * line. Muse containers are unwrapped here, and each embedded record goes through parse_muse_line.
 * No state is kept between lines.
 */
#include "additional/local/history_line_parsers.hpp"

#include <string>

#include "additional/local/json_values.hpp"
#include "util/calendar.hpp"
#include "util/json_read.hpp"
#include "util/sha256.hpp"

namespace tallyvane::local {
namespace {

using nlohmann::json;
using util::find_member;

const std::unexpected<LineRejected> k_rejected{LineRejected{}};

// The empty list means "not a usage line" and is a success; k_rejected is kept for lines that
// claim to be usage and break a rule.
ParsedLine nothing() { return std::vector<LocalUsageRecord>{}; }
ParsedLine one(LocalUsageRecord record) { return std::vector<LocalUsageRecord>{std::move(record)}; }

std::optional<std::int64_t> rfc3339_member(const json* object, std::string_view name) {
  const std::string* text = util::find_string_member(object, name);
  if (text == nullptr) return std::nullopt;
  return util::parse_rfc3339_ms(*text);
}

// pi's record object: the line itself for its usage kinds, the assistant message for messages.
const json* pi_record_object(const json& line) {
  const std::string* type = util::find_string_member(&line, "type");
  if (type == nullptr) return nullptr;
  if (*type == "usage" || *type == "compaction" || *type == "branch_summary") return &line;
  if (*type != "message") return nullptr;
  const json* message = find_member(&line, "message");
  if (message == nullptr || !message->is_object() || !json_text_equals(find_member(message, "role"), "assistant")) {
    return nullptr;
  }
  return message;
}

}  // namespace

ParsedLine parse_xal_line(const json& line) {
  if (!line.is_object() || !json_text_equals(find_member(&line, "type"), "provider_usage")) return nothing();

  const auto version = json_unsigned(find_member(&line, "version"));
  const std::string* id = json_short_text(find_member(&line, "id"));
  const auto timestamp = rfc3339_member(&line, "timestamp");
  const json* usage = find_member(&line, "usage");
  const auto input = json_unsigned(find_member(usage, "totalInputTokens"));
  const auto output = json_unsigned(find_member(usage, "outputTokens"));
  const auto cache_read = json_unsigned(find_member(usage, "cacheReadInputTokens"));
  const auto cache_write = json_unsigned(find_member(usage, "cacheWriteInputTokens"));
  if (!version || (*version != 1 && *version != 2) || id == nullptr || !timestamp || !input || !output || !cache_read ||
      !cache_write) {
    return k_rejected;
  }
  // Cache counts only serve as a check, since the input total already contains them. Input 500,
  // output 80 and cache 300 + 100 give 580 tokens; cache 300 + 250 exceeds the input and rejects
  // the line.
  const auto cache = sum_below(*cache_read, *cache_write, UINT64_MAX);
  const auto tokens = sum_below(*input, *output, k_count_ceiling);
  if (!cache || *cache > *input || !tokens) return k_rejected;
  return one({*id, *timestamp, *tokens});
}

ParsedLine parse_pi_line(const json& line) {
  const json* record = pi_record_object(line);
  const json* usage = find_member(record, "usage");
  if (usage == nullptr) return nothing();

  const auto total = json_unsigned(find_member(usage, "totalTokens"));
  if (!usage->is_object() || !total || *total >= k_count_ceiling) return k_rejected;
  const std::string* id = json_short_text(find_member(&line, "id"));
  if (id == nullptr) return k_rejected;
  // For a message this is the message's own integer timestamp, otherwise the line's. The fallback
  // reads RFC 3339 text from the line in either case.
  std::optional<std::int64_t> time = json_signed(find_member(record, "timestamp"));
  if (!time) time = rfc3339_member(&line, "timestamp");
  if (!time) return k_rejected;
  // The parts may be absent, but one that is present must be a count no larger than the total.
  // Each is compared alone; their sum is not checked.
  for (const char* part : {"input", "output", "cacheRead", "cacheWrite"}) {
    const json* member = find_member(usage, part);
    if (member == nullptr) continue;
    const auto count = json_unsigned(member);
    if (!count || *count > *total) return k_rejected;
  }

  std::string key = *id;
  // The separator keeps the fields apart: without it, id "a1" at time 23 and id "a12" at time 3
  // would both give "a123".
  key.push_back('\0');
  key += std::to_string(*time);
  return one({util::sha256_hex(key), *time, *total});
}

ParsedLine parse_muse_line(const json& record) {
  const json* event = find_member(find_member(&record, "payload"), "event");
  // Both tags must match before any field is required, so other muse records are passed over and
  // not rejected.
  if (!json_text_equals(find_member(&record, "payload_type"), "runtime.session") ||
      !json_text_equals(find_member(event, "kind"), "model_completed")) {
    return nothing();
  }

  const auto recorded_at = json_signed(find_member(&record, "recorded_at"));
  const json* usage = find_member(event, "usage");
  const auto input = json_unsigned(find_member(usage, "input_tokens"));
  const auto output = json_unsigned(find_member(usage, "output_tokens"));
  if (!recorded_at || !input || !output) return k_rejected;
  const auto sum = sum_below(*input, *output, k_count_ceiling);
  if (!sum) return k_rejected;
  std::uint64_t tokens = *sum;
  // The tool's own total wins when present. It may exceed the sum but not fall below it: input 100
  // and output 40 with total 150 count as 150, while total 130 rejects the record.
  if (const json* member = find_member(usage, "total_tokens")) {
    const auto total = json_unsigned(member);
    if (!total || *total >= k_count_ceiling || *total < *sum) return k_rejected;
    tokens = *total;
  }
  // Model and sequence do not affect the count; they are required because the key is built from
  // them.
  const std::string* model = json_short_text(find_member(event, "model"));
  const auto sequence = json_unsigned(find_member(&record, "sequence"));
  if (model == nullptr || !sequence) return k_rejected;

  std::string key = std::to_string(*recorded_at);
  key.push_back('\0');
  key += std::to_string(*sequence);
  key.push_back('\0');
  key += *model;
  // The record's time is divided down to milliseconds, 1,700,000,000,123,456 becoming
  // 1,700,000,000,123. The key uses the undivided value, so events within one millisecond still
  // differ in it.
  return one({util::sha256_hex(key), *recorded_at / 1000, tokens});
}

ParsedLine parse_muse_session_line(const json& line) {
  const json* children = find_member(&line, "children");
  // Without a `children` array the line itself is taken as one record.
  if (children == nullptr || !children->is_array()) return parse_muse_line(line);
  if (children->size() > k_muse_children) return k_rejected;

  std::vector<LocalUsageRecord> records;
  // All or nothing: one bad child rejects the line and drops the records gathered so far. A child
  // of another kind adds none and does no harm.
  for (const json& child : *children) {
    const std::string* text = util::find_string_member(&child, "record_json");
    if (text == nullptr) return k_rejected;
    auto record = util::parse_json(*text, util::RepeatedMembers::reject);
    if (!record) return k_rejected;
    auto parsed = parse_muse_line(*record);
    if (!parsed) return k_rejected;
    for (LocalUsageRecord& found : *parsed) records.push_back(std::move(found));
  }
  return records;
}

}  // namespace tallyvane::local
