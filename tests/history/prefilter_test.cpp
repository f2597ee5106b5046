#include <gtest/gtest.h>

#include "history/prefilter.hpp"

#include <string>

namespace tallyvane::history {
namespace {

TEST(LineHasType, MatchesTheQuotedValueWithAtMostOneBlankAfterTheColon) {
  struct Case {
    const char* text;
    bool found;
  };
  for (auto [text, found] : {Case{R"({"type":"assistant"})", true}, Case{R"({"type": "assistant"})", true},
                             Case{R"({"type":  "assistant"})", false}, Case{R"({"type" :"assistant"})", false},
                             Case{R"({"type":"assistant2"})", false}, Case{R"({"type":"assistan"})", false},
                             Case{R"(x"type":"assistant"x)", true},  // a plain substring, no JSON
                             Case{R"({"type":"user","x":{"type":"assistant"}})", true},
                             Case{R"({\"type\":\"assistant\"})", false}, Case{R"("type":"assistant)", false},
                             Case{R"("type":)", false}, Case{"", false}}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(line_has_type(text, "assistant"), found);
  }
}

TEST(PrefilterLogLine, PassesOnlyTheLinesADialectReads) {
  struct Case {
    LogProvider provider;
    const char* line;
    bool passes;
  };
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
  const std::string usage = R"("usage")";
  for (std::size_t at = 0; at <= filler.size(); ++at) {
    SCOPED_TRACE(at);
    std::string line = filler;
    line.insert(at, type);
    EXPECT_TRUE(line_has_type(line, "assistant"));
    EXPECT_FALSE(prefilter_log_line(LogProvider::claude, line));  // no "usage" yet
    std::string with_usage = line;
    with_usage.insert(at <= 50 ? with_usage.size() - at : at, usage);
    EXPECT_TRUE(prefilter_log_line(LogProvider::claude, with_usage));
    // Cut just before the end of the pattern: not there.
    std::string cut = filler.substr(0, at) + type.substr(0, type.size() - 1);
    EXPECT_FALSE(line_has_type(cut, "assistant"));
  }
}

}  // namespace
}  // namespace tallyvane::history
