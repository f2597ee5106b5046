#include <gtest/gtest.h>

#include "history/prefilter.hpp"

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

}  // namespace
}  // namespace tallyvane::history
