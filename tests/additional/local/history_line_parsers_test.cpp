/*
 * Checks the parsers that turn one JSON history line into usage records. A parser gives one of
 * three results: an empty list for a line that is not about usage, a rejection for a usage line
 * with bad content, or records with a key, a time in milliseconds and a token count. outcome
 * writes each result as text, so that a table of cases can state it in one string. The key helpers
 * rebuild the expected hashes independently of the parsers. A Muse line may also be a container
 * whose children hold further records as JSON text.
 */
#include "additional/local/history_line_parsers.hpp"

#include <gtest/gtest.h>

#include "util/sha256.hpp"

namespace tallyvane::local {
namespace {

using nlohmann::json;

// "nothing", "rejected", or "key@time:tokens" for each record.
std::string outcome(const ParsedLine& parsed) {
  // The failure check comes first, since a rejected result has no list to look into.
  if (!parsed) return "rejected";
  if (parsed->empty()) return "nothing";
  std::string text;
  for (const LocalUsageRecord& record : *parsed) {
    if (!text.empty()) text += " ";
    text += record.key + "@" + std::to_string(record.timestamp) + ":" + std::to_string(record.tokens);
  }
  return text;
}

struct Case {
  const char* name;
  const char* line;
  std::string expected;
};

// Taking the array by reference lets the compiler deduce its length, and the function pointer lets
// parsers with the same signature share the loop. json::parse throws on malformed text, so a
// typing error in a case fails the test and is not taken for a rejection.
template <std::size_t N>
void run_cases(const Case (&cases)[N], ParsedLine (*parse)(const json&)) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(parse(json::parse(c.line))), c.expected);
  }
}

TEST(XalLine, CountsInputAndOutputOfProviderUsage) {
  // The type is looked at before the rest, so a session_start of version 9 is nothing and not a
  // rejection. Cache counts may equal the input (80 + 20 = 100) but not exceed it (80 + 30 = 110).
  // The count 1.0 parses as a floating-point number and -0 as a signed one, and both are refused.
  // In the overflow case 18446744073709551615 + 2 would wrap to 1, which is below the input of 5,
  // so an unchecked sum would let it through.
  const Case cases[] = {
      {"counted",
       R"({"type":"provider_usage","version":1,"id":"r1","timestamp":"2024-03-15T10:00:00.5Z",
           "usage":{"totalInputTokens":100,"outputTokens":20,"cacheReadInputTokens":80,"cacheWriteInputTokens":20}})",
       "r1@1710496800500:120"},
      {"version 2, offset time",
       R"({"type":"provider_usage","version":2,"id":"r2","timestamp":"2024-03-15 12:00:00+02:00",
           "usage":{"totalInputTokens":1,"outputTokens":0,"cacheReadInputTokens":0,"cacheWriteInputTokens":0}})",
       "r2@1710496800000:1"},
      {"cache above input",
       R"({"type":"provider_usage","version":1,"id":"r","timestamp":"2024-03-15T10:00:00Z",
           "usage":{"totalInputTokens":100,"outputTokens":20,"cacheReadInputTokens":80,"cacheWriteInputTokens":30}})",
       "rejected"},
      {"version 3",
       R"({"type":"provider_usage","version":3,"id":"r","timestamp":"2024-03-15T10:00:00Z",
           "usage":{"totalInputTokens":1,"outputTokens":1,"cacheReadInputTokens":0,"cacheWriteInputTokens":0}})",
       "rejected"},
      {"a cache count missing",
       R"({"type":"provider_usage","version":1,"id":"r","timestamp":"2024-03-15T10:00:00Z",
           "usage":{"totalInputTokens":1,"outputTokens":1,"cacheReadInputTokens":0}})",
       "rejected"},
      {"a count with a fraction",
       R"({"type":"provider_usage","version":1,"id":"r","timestamp":"2024-03-15T10:00:00Z",
           "usage":{"totalInputTokens":1.0,"outputTokens":1,"cacheReadInputTokens":0,"cacheWriteInputTokens":0}})",
       "rejected"},
      {"a signed zero",
       R"({"type":"provider_usage","version":1,"id":"r","timestamp":"2024-03-15T10:00:00Z",
           "usage":{"totalInputTokens":-0,"outputTokens":1,"cacheReadInputTokens":0,"cacheWriteInputTokens":0}})",
       "rejected"},
      {"the sum reaches 2^53",
       R"({"type":"provider_usage","version":1,"id":"r","timestamp":"2024-03-15T10:00:00Z",
           "usage":{"totalInputTokens":9007199254740991,"outputTokens":1,"cacheReadInputTokens":0,"cacheWriteInputTokens":0}})",
       "rejected"},
      {"cache counts that overflow",
       R"({"type":"provider_usage","version":1,"id":"r","timestamp":"2024-03-15T10:00:00Z",
           "usage":{"totalInputTokens":5,"outputTokens":1,"cacheReadInputTokens":18446744073709551615,"cacheWriteInputTokens":2}})",
       "rejected"},
      {"no time zone",
       R"({"type":"provider_usage","version":1,"id":"r","timestamp":"2024-03-15T10:00:00",
           "usage":{"totalInputTokens":1,"outputTokens":1,"cacheReadInputTokens":0,"cacheWriteInputTokens":0}})",
       "rejected"},
      {"an empty id",
       R"({"type":"provider_usage","version":1,"id":"","timestamp":"2024-03-15T10:00:00Z",
           "usage":{"totalInputTokens":1,"outputTokens":1,"cacheReadInputTokens":0,"cacheWriteInputTokens":0}})",
       "rejected"},
      {"another type", R"({"type":"session_start","version":9})", "nothing"},
      {"no type", R"({"version":1})", "nothing"},
      {"not an object", R"(["provider_usage"])", "nothing"},
  };
  run_cases(cases, parse_xal_line);

  const std::string id_256(256, 'i');
  // The text stops inside the id string, so that the checks below can append an id of the length
  // they need and close the object.
  const std::string line = R"({"type":"provider_usage","version":1,"timestamp":"1970-01-01T00:00:01Z",
      "usage":{"totalInputTokens":1,"outputTokens":1,"cacheReadInputTokens":0,"cacheWriteInputTokens":0},"id":")";
  EXPECT_EQ(outcome(parse_xal_line(json::parse(line + id_256 + "\"}"))), id_256 + "@1000:2");
  // One more character makes 257, just past the longest id that is accepted.
  EXPECT_EQ(outcome(parse_xal_line(json::parse(line + id_256 + "i\"}"))), "rejected");
}

// The expected key: a SHA-256 over the id, a zero byte and the decimal time. The separator keeps
// pairs such as "a1" with 2 and "a" with 12 from hashing the same text.
std::string pi_key(std::string_view id, std::int64_t time) {
  std::string text(id);
  // Appended as a character, because the string literal "\0" would be read as an empty C string
  // and add nothing.
  text.push_back('\0');
  return util::sha256_hex(text + std::to_string(time));
}

TEST(PiLine, CountsTheReportedTotalOfAssistantUsage) {
  // The reported total is used as it stands: 500, not 10 + 5. The message's own time goes before
  // the line's, which serves as the fallback when the former is not an integer; without either the
  // line is rejected. The id must be on the line itself. Missing usage means nothing to count, but
  // usage of the wrong type is a rejection. A total of 0 still gives a record.
  const Case cases[] = {
      {"assistant message, its own time",
       R"({"type":"message","id":"m1","timestamp":"2024-01-01T00:00:00Z",
           "message":{"role":"assistant","timestamp":1710496800000,"usage":{"totalTokens":500,"input":10,"output":5}}})",
       pi_key("m1", 1710496800000) + "@1710496800000:500"},
      {"a negative integer time",
       R"({"type":"message","id":"m1","message":{"role":"assistant","timestamp":-5,"usage":{"totalTokens":1}}})",
       pi_key("m1", -5) + "@-5:1"},
      {"a fractional time falls back to the line's",
       R"({"type":"message","id":"m1","timestamp":"1970-01-01T00:00:02Z",
           "message":{"role":"assistant","timestamp":1.5,"usage":{"totalTokens":7}}})",
       pi_key("m1", 2000) + "@2000:7"},
      {"a fractional time and no line time",
       R"({"type":"message","id":"m1","message":{"role":"assistant","timestamp":1.5,"usage":{"totalTokens":7}}})",
       "rejected"},
      {"a usage line",
       R"({"type":"usage","id":"u","timestamp":1000,"usage":{"totalTokens":3,"cacheRead":3,"cacheWrite":0}})",
       pi_key("u", 1000) + "@1000:3"},
      {"a compaction", R"({"type":"compaction","id":"c","timestamp":"1970-01-01T00:00:01Z","usage":{"totalTokens":4}})",
       pi_key("c", 1000) + "@1000:4"},
      {"a branch summary", R"({"type":"branch_summary","id":"b","timestamp":9,"usage":{"totalTokens":0}})",
       pi_key("b", 9) + "@9:0"},
      {"cache read above the total",
       R"({"type":"message","id":"m","message":{"role":"assistant","timestamp":1,"usage":{"totalTokens":500,"cacheRead":501}}})",
       "rejected"},
      {"a part that is text",
       R"({"type":"message","id":"m","message":{"role":"assistant","timestamp":1,"usage":{"totalTokens":5,"input":"1"}}})",
       "rejected"},
      {"a total of 2^53", R"({"type":"usage","id":"u","timestamp":1,"usage":{"totalTokens":9007199254740992}})",
       "rejected"},
      {"usage that is no object", R"({"type":"usage","id":"u","timestamp":1,"usage":7})", "rejected"},
      {"the message's id does not count",
       R"({"type":"message","message":{"id":"m","role":"assistant","timestamp":1,"usage":{"totalTokens":5}}})",
       "rejected"},
      {"a user message",
       R"({"type":"message","id":"m","message":{"role":"user","timestamp":1,"usage":{"totalTokens":5}}})", "nothing"},
      {"a message that is text", R"({"type":"message","id":"m","message":"hello"})", "nothing"},
      {"no usage", R"({"type":"message","id":"m","message":{"role":"assistant","timestamp":1}})", "nothing"},
      {"another type", R"({"type":"model_change","id":"m","usage":{"totalTokens":5}})", "nothing"},
  };
  run_cases(cases, parse_pi_line);
}

// The key uses the recorded microseconds, not the milliseconds of the record. Times 1000123001 and
// 1000123999 both become 1000123 ms, yet their keys differ.
std::string muse_key(std::int64_t recorded_at, std::uint64_t sequence, std::string_view model) {
  std::string text = std::to_string(recorded_at);
  text.push_back('\0');
  text += std::to_string(sequence);
  text.push_back('\0');
  return util::sha256_hex(text + std::string(model));
}

// The arguments go into the line as raw JSON, so a case can pass 5000.0 as the time or -1 as the
// sequence, which a typed parameter would not allow.
std::string muse_record(std::string_view recorded_at, std::string_view usage, std::string_view sequence = "1") {
  return R"({"payload_type":"runtime.session","recorded_at":)" + std::string(recorded_at) + R"(,"sequence":)" +
         std::string(sequence) + R"(,"payload":{"event":{"kind":"model_completed","model":"m","usage":)" +
         std::string(usage) + "}}}";
}

TEST(MuseLine, CountsTheReportedTotalOrInputAndOutput) {
  // Holds the line as a std::string because muse_record builds it at run time; the const char* of
  // Case would point into a temporary that is already gone.
  struct MuseCase {
    const char* name;
    std::string line;
    std::string expected;
  };
  // Dividing by 1000 drops the remainder: 1000123999 becomes 1000123, and -1999 becomes -1, where
  // rounding down would give -2. A given total replaces the sum, so 20 is taken over 10 + 5, but
  // 12 is below 15 and rejected. A null total is not treated as an absent one.
  const MuseCase cases[] = {
      {"microseconds become milliseconds", muse_record("1000123999", R"({"input_tokens":10,"output_tokens":5})"),
       muse_key(1000123999, 1, "m") + "@1000123:15"},
      {"truncated toward zero", muse_record("-1999", R"({"input_tokens":1,"output_tokens":0})"),
       muse_key(-1999, 1, "m") + "@-1:1"},
      {"the total when given", muse_record("5000", R"({"input_tokens":10,"output_tokens":5,"total_tokens":20})"),
       muse_key(5000, 1, "m") + "@5:20"},
      {"a total below the sum", muse_record("5000", R"({"input_tokens":10,"output_tokens":5,"total_tokens":12})"),
       "rejected"},
      {"a total of null", muse_record("5000", R"({"input_tokens":10,"output_tokens":5,"total_tokens":null})"),
       "rejected"},
      {"output missing", muse_record("5000", R"({"input_tokens":10})"), "rejected"},
      {"a sum of 2^53", muse_record("5000", R"({"input_tokens":9007199254740991,"output_tokens":1})"), "rejected"},
      {"a time with a fraction", muse_record("5000.0", R"({"input_tokens":1,"output_tokens":1})"), "rejected"},
      {"a signed sequence", muse_record("5000", R"({"input_tokens":1,"output_tokens":1})", "-1"), "rejected"},
      {"another kind", R"({"payload_type":"runtime.session","recorded_at":1,"payload":{"event":{"kind":"tool_call"}}})",
       "nothing"},
      {"another payload type", R"({"payload_type":"ui","payload":{"event":{"kind":"model_completed"}}})", "nothing"},
  };
  for (const MuseCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(parse_muse_session_line(json::parse(c.line))), c.expected);
  }
}

TEST(MuseLine, ReadsContainersOfAtMost128Children) {
  const std::string counted = muse_record("2000", R"({"input_tokens":1,"output_tokens":2})");
  const std::string other = R"({"payload_type":"ui"})";
  // Wraps each record as a string under record_json, so the parser has to parse JSON a second time
  // for every child.
  auto container = [](const std::vector<std::string>& records) {
    json children = json::array();
    for (const std::string& record : records) children.push_back({{"record_json", record}});
    return json{{"children", children}};
  };
  // Records come out in the order of the children, and the child of another type is skipped
  // without affecting its neighbours.
  EXPECT_EQ(outcome(parse_muse_session_line(
                container({counted, other, muse_record("3000", R"({"input_tokens":0,"output_tokens":4})", "2")}))),
            muse_key(2000, 1, "m") + "@2:3 " + muse_key(3000, 2, "m") + "@3:4");
  EXPECT_EQ(outcome(parse_muse_session_line(container({other}))), "nothing");
  // All 128 children are the same record, so this also shows that the parser does not drop
  // repeated keys.
  const ParsedLine full = parse_muse_session_line(container(std::vector<std::string>(128, counted)));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->size(), 128u);
  // None of these children holds usage, so without the limit the result would be "nothing". What
  // is limited is the number of children, not of records found.
  EXPECT_EQ(outcome(parse_muse_session_line(container(std::vector<std::string>(129, other)))), "rejected");

  // One bad child rejects the whole line. In the last case the first child is valid, yet its
  // record is not returned on its own.
  const std::pair<const char*, json> bad_children[] = {
      {"a child that is text", json{{"children", {"x"}}}},
      {"no record_json", json{{"children", {json{{"record", counted}}}}}},
      {"record_json that is an object", json{{"children", {json{{"record_json", json::object()}}}}}},
      {"record_json that is not JSON", json{{"children", {json{{"record_json", "{"}}}}}},
      {"a rejected record",
       json{{"children", {json{{"record_json", counted}}, json{{"record_json", muse_record("1", "{}")}}}}}},
  };
  for (const auto& [name, line] : bad_children) {
    SCOPED_TRACE(name);
    EXPECT_EQ(outcome(parse_muse_session_line(line)), "rejected");
  }
}

}  // namespace
}  // namespace tallyvane::local
