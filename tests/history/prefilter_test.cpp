/*
 * Checks the quick test that decides, by searching a line for byte patterns and without parsing
 * JSON, whether a provider's log reader needs the line. Codex lines pass on a session_meta or
 * turn_context type, or on event_msg together with token_count. Claude lines pass on a cost-state
 * type alone, or on an assistant type together with "usage". The cases first pin the exact form of
 * a type pattern, then the pairs for each provider, and last slide the patterns through a long
 * line.
 */
#include <gtest/gtest.h>

#include "history/prefilter.hpp"

#include <string>

namespace tallyvane::history {
namespace {

// A Claude cost-state line passes on its type alone: the type test itself, byte by byte.
TEST(PrefilterLogLine, FindsTheQuotedTypeWithAtMostOneBlankAfterTheColon) {
  struct Case {
    const char* text;
    bool found;
  };
  // The nested case passes because the search knows nothing of JSON depth. Escaped quotes do not
  // match, since a backslash stands between the bytes of the pattern, so a log line quoted inside
  // a JSON string is not taken for a real one. The last three texts end before the pattern is
  // complete.
  for (auto [text, found] : {Case{R"({"type":"cost-state"})", true}, Case{R"({"type": "cost-state"})", true},
                             Case{R"({"type":  "cost-state"})", false}, Case{R"({"type" :"cost-state"})", false},
                             Case{R"({"type":"cost-state2"})", false}, Case{R"({"type":"cost-stat"})", false},
                             Case{R"(x"type":"cost-state"x)", true},  // a plain substring, no JSON
                             Case{R"({"type":"user","x":{"type":"cost-state"}})", true},
                             Case{R"({\"type\":\"cost-state\"})", false}, Case{R"("type":"cost-state)", false},
                             Case{R"("type":)", false}, Case{"", false}}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(prefilter_log_line(LogProvider::claude, text), found);
  }
}

TEST(PrefilterLogLine, PassesOnlyTheLinesADialectReads) {
  struct Case {
    LogProvider provider;
    const char* line;
    bool passes;
  };
  // Half of a pair is never enough: token_count without event_msg fails, and so does "usage" on a
  // user line. A type that only the other provider uses fails as well.
  for (auto [provider, line, passes] : {
           Case{LogProvider::codex, R"({"type":"session_meta"})", true},
           Case{LogProvider::codex, R"({"type": "turn_context"})", true},
           Case{LogProvider::codex, R"({"type":"event_msg","payload":{"type":"token_count"}})", true},
           Case{LogProvider::codex, R"({"type":"event_msg","payload":{"type":"agent_message"}})", false},
           Case{LogProvider::codex, R"({"payload":{"type":"token_count"}})", false},
           Case{LogProvider::codex, R"({"type":"assistant","usage":{}})", false},
           Case{LogProvider::claude, R"({"type":"assistant","message":{"usage":{}}})", true},
           Case{LogProvider::claude, R"({"type": "assistant","message":{"usage":{}}})", true},
           Case{LogProvider::claude, R"({"type" : "assistant","message":{"usage":{}}})", false},
           Case{LogProvider::claude, R"({"type":"assistant","message":{"content":"no usage here"}})", false},
           Case{LogProvider::claude, R"({"type":"user","message":{"usage":{}}})", false},
           Case{LogProvider::claude, R"({"type":"cost-state"})", true},
           Case{LogProvider::claude, R"({"type":"session_meta"})", false},
           // Invalid UTF-8 around the patterns changes nothing.
           Case{LogProvider::claude, "\xff{\"type\":\"assistant\",\xc3\"usage\"\xe2\x82", true},
       }) {
    SCOPED_TRACE(line);
    EXPECT_EQ(prefilter_log_line(provider, line), passes);
  }
}

TEST(PrefilterLogLine, FindsThePatternsAtEveryPlaceOfALongLine) {
  // Filler with near misses of both patterns: the search tests many bytes at once.
  std::string filler;
  while (filler.size() < 100) filler += R"(x"typ": "usag"ty:e" )";
  const std::string type = R"("type":"assistant")";
  const std::string cost_state = R"("type":"cost-state")";
  const std::string usage = R"("usage")";
  // The filler piece is 20 bytes long, so five of them make exactly 100, and the loop tries 101
  // places including both ends.
  for (std::size_t at = 0; at <= filler.size(); ++at) {
    SCOPED_TRACE(at);
    std::string line = filler;
    line.insert(at, type);
    EXPECT_FALSE(prefilter_log_line(LogProvider::claude, line));  // no "usage" yet
    std::string with_usage = line;
    // Puts "usage" on either side of the type without splitting it. The type is 18 bytes, so the
    // line has 118: at 50 the type fills bytes 50 to 67 and "usage" goes in at 118 - 50 = 68,
    // right behind it. From 51 on it goes directly in front.
    with_usage.insert(at <= 50 ? with_usage.size() - at : at, usage);
    EXPECT_TRUE(prefilter_log_line(LogProvider::claude, with_usage));
    // A type alone decides a cost-state line; cut just before the end of the pattern, it is not there.
    std::string cost = filler;
    cost.insert(at, cost_state);
    EXPECT_TRUE(prefilter_log_line(LogProvider::claude, cost));
    // The filler after the cut is left off on purpose: at place 1, for example, it begins with a
    // quote, which would complete the pattern again.
    std::string cut = filler.substr(0, at) + cost_state.substr(0, cost_state.size() - 1);
    EXPECT_FALSE(prefilter_log_line(LogProvider::claude, cut));
  }
}

}  // namespace
}  // namespace tallyvane::history
