/*
 * Checks how read_token_counts turns a provider's JSON usage object into a TokenCounts, or into an
 * empty optional when the usage breaks a rule. Fixtures pass through counts_of, which parses the
 * text and hands the root element on with the provider whose rules apply. Expected values list
 * input, cache reads, cache writes, the one-hour share of the writes, output and total, in that
 * order. The total is input plus output, computed rather than taken from the log.
 */
#include <gtest/gtest.h>

#include <string>

#include "history/token_counts.hpp"

namespace tallyvane::history {
namespace {

// The parser is shared by all calls, and each parse replaces the previous document. The counts
// must therefore be read before the next call, as happens here within the return statement.
std::optional<TokenCounts> counts_of(const std::string& json, LogProvider rules) {
  static simdjson::dom::parser parser;
  // simdjson reads a little past the end of its input, so the text is copied into a padded buffer.
  simdjson::padded_string text(json);
  auto parsed = parser.parse(text);
  if (parsed.error()) ADD_FAILURE() << "fixture is not JSON: " << json;
  return read_token_counts(parsed.value_unsafe(), rules);
}

TEST(ReadTokenCounts, ClaudeInputIncludesCacheReadsAndWrites) {
  auto counts = counts_of(R"({"input_tokens":10,"cache_read_input_tokens":200,"cache_creation_input_tokens":30,
      "cache_creation":{"ephemeral_5m_input_tokens":20,"ephemeral_1h_input_tokens":10},"output_tokens":5})",
                          LogProvider::claude);
  // Input is 10 + 200 + 30 = 240, and the total is 240 + 5 = 245. The five-minute share of 20 has
  // no field of its own.
  EXPECT_EQ(counts, (TokenCounts{240, 200, 30, 10, 5, 245}));
}

TEST(ReadTokenCounts, CodexInputIsInputTokensAsLogged) {
  auto counts = counts_of(R"({"input_tokens":250,"cached_input_tokens":100,"output_tokens":30,
      "reasoning_output_tokens":20,"total_tokens":999,"cache_read_input_tokens":7})",
                          LogProvider::codex);
  // The cached 100 already lies within the 250, so it is not added again, and reasoning tokens are
  // not added to output. The total is 250 + 30 = 280; the logged 999 and the Claude-style cache
  // member are ignored.
  EXPECT_EQ(counts, (TokenCounts{250, 100, 0, 0, 30, 280}));
}

// A malformed optional member does not spoil the usage: it reads as zero, leaving 3 + 4 = 7.
// Numbers written as 2.0 or 1e2 are not counts either, though their values are whole.
TEST(ReadTokenCounts, OptionalMembersThatAreNotCountsReadAsZero) {
  for (const char* extra : {R"("cache_read_input_tokens":-1)", R"("cache_read_input_tokens":2.0)",
                            R"("cache_read_input_tokens":"5")", R"("cache_creation_input_tokens":null)",
                            R"("cache_creation":[4])", R"("cache_creation":{"ephemeral_1h_input_tokens":1e2})"}) {
    SCOPED_TRACE(extra);
    EXPECT_EQ(counts_of(std::string(R"({"input_tokens":3,"output_tokens":4,)") + extra + "}", LogProvider::claude),
              (TokenCounts{3, 0, 0, 0, 4, 7}));
  }
}

TEST(ReadTokenCounts, RefusesUsageThatBreaksARule) {
  struct Case {
    LogProvider rules;
    const char* usage;
  };
  for (auto [rules, usage] : {
           // Required members must appear exactly once as plain non-negative integers. A part may
           // not exceed its whole, such as 11 one-hour tokens of 10 written. Sums must not wrap:
           // 18446744073709551615 + 1 would become 0 in 64 bits and look valid. A total of
           // 9007199254740991 + 1, which is 2^53, is also refused.
           Case{LogProvider::claude, R"([1,2])"},
           Case{LogProvider::claude, R"({"output_tokens":1})"},
           Case{LogProvider::claude, R"({"input_tokens":1})"},
           Case{LogProvider::claude, R"({"input_tokens":5.0,"output_tokens":1})"},
           Case{LogProvider::claude, R"({"input_tokens":5e0,"output_tokens":1})"},
           Case{LogProvider::claude, R"({"input_tokens":-5,"output_tokens":1})"},
           Case{LogProvider::claude, R"({"input_tokens":"5","output_tokens":1})"},
           Case{LogProvider::claude, R"({"input_tokens":null,"output_tokens":1})"},
           Case{LogProvider::claude, R"({"input_tokens":1,"input_tokens":2,"output_tokens":1})"},
           Case{LogProvider::claude,
                R"({"input_tokens":1,"output_tokens":1,"cache_creation_input_tokens":10,"cache_creation":{"ephemeral_1h_input_tokens":11}})"},
           Case{LogProvider::claude,
                R"({"input_tokens":1,"output_tokens":1,"cache_creation_input_tokens":10,"cache_creation":{"ephemeral_1h_input_tokens":1,"ephemeral_1h_input_tokens":2}})"},
           Case{LogProvider::claude, R"({"input_tokens":18446744073709551615,"output_tokens":0,"cache_read_input_tokens":1})"},
           Case{LogProvider::claude,
                R"({"input_tokens":0,"output_tokens":0,"cache_read_input_tokens":18446744073709551615,"cache_creation_input_tokens":1})"},
           Case{LogProvider::claude, R"({"input_tokens":9007199254740991,"output_tokens":1})"},
           Case{LogProvider::codex, R"({"input_tokens":10,"cached_input_tokens":11,"output_tokens":1})"},
           Case{LogProvider::codex, R"({"input_tokens":10,"cache_creation_input_tokens":11,"output_tokens":1})"},
           Case{LogProvider::codex, R"({"input_tokens":9007199254740990,"output_tokens":2})"},
           Case{LogProvider::codex, R"({"input_tokens":18446744073709551615,"output_tokens":1})"},
       }) {
    SCOPED_TRACE(usage);
    EXPECT_FALSE(counts_of(usage, rules));
  }
}

// Pairs with the refused Codex case of 9007199254740990 + 2: one token fewer gives 2^53 - 1, the
// largest total that passes.
TEST(ReadTokenCounts, TotalJustBelowTwoToTheFiftyThirdIsAccepted) {
  auto counts = counts_of(R"({"input_tokens":9007199254740990,"output_tokens":1})", LogProvider::codex);
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->total, 9'007'199'254'740'991u);
}

}  // namespace
}  // namespace tallyvane::history
