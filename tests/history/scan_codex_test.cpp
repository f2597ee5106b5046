/*
 * Tests how a Codex log, whose token-count events carry running totals, is turned into rows of
 * differences. Settings lines act on the lines after them: turn_context sets the model, and a
 * model_provider in turn_context or session_meta switches counting on or off, so the order of
 * lines in a log is part of the test. An event is known by its timestamp and totals, which is how
 * repeats are told from new events. Logs are built as text and run through scan_text.
 */
#include <gtest/gtest.h>

#include <vector>

#include "log_fixture.hpp"

namespace tallyvane::history {
namespace {

using testing::codex_settings;
using testing::codex_token_count;
using testing::scan_text;

// Running totals as the log states them, not increments. Cached tokens are part of input, so an
// event's total is input plus output.
struct Event {
  const char* timestamp;
  std::uint64_t input, cached, output;
};

// Keeps the given order and does not sort by time; the repeated event in the test below relies on
// it.
std::string events_log(const std::vector<Event>& events) {
  std::string log;
  for (const Event& e : events) log += codex_token_count(e.timestamp, e.input, e.cached, e.output);
  return log;
}

// Growing: 250 - 100 = 150 input, 100 - 40 = 60 cached, 280 - 110 = 170 in total. Repeated: the
// second event of 08:00 has a key already seen and is dropped before it touches the base, so 400
// is measured against 300 and gives 100; measured against 100 it would give 300. Reset: the total
// falls from 900 to 500, so the row holds all 500. Equal totals at different times are two events,
// and the second makes a row of zeros.
TEST(ScanCodexLog, RowsAreDeltasOfTheRunningTotals) {
  struct Case {
    const char* name;
    std::vector<Event> events;
    std::vector<Tokens> rows;  // input, cached, cache write, output, total
  };
  const std::vector<Case> cases = {
      {"growing totals",
       {{"2026-03-15T08:00:00Z", 100, 40, 10}, {"2026-03-15T08:01:00Z", 250, 100, 30}},
       {{100, 40, 0, 10, 110}, {150, 60, 0, 20, 170}}},
      {"a repeated event leaves the delta base alone",
       {{"2026-03-15T08:00:00Z", 100, 0, 0},
        {"2026-03-15T08:01:00Z", 300, 0, 0},
        {"2026-03-15T08:00:00Z", 100, 0, 0},
        {"2026-03-15T08:02:00Z", 400, 0, 0}},
       {{100, 0, 0, 0, 100}, {200, 0, 0, 0, 200}, {100, 0, 0, 0, 100}}},
      {"falling totals are a reset: the event's own totals",
       {{"2026-03-15T08:00:00Z", 800, 0, 100}, {"2026-03-15T08:01:00Z", 400, 0, 100}},
       {{800, 0, 0, 100, 900}, {400, 0, 0, 100, 500}}},
      {"a counter that falls while the total grows is floored at zero",
       {{"2026-03-15T08:00:00Z", 100, 50, 10}, {"2026-03-15T08:01:00Z", 200, 20, 10}},
       {{100, 50, 0, 10, 110}, {100, 0, 0, 0, 100}}},
      {"an event without new tokens still makes a row",
       {{"2026-03-15T08:00:00Z", 100, 0, 10}, {"2026-03-15T08:01:00Z", 100, 0, 10}},
       {{100, 0, 0, 10, 110}, {0, 0, 0, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileExtract extract = scan_text(events_log(c.events), LogProvider::codex);
    ASSERT_EQ(extract.rows.size(), c.rows.size());
    for (std::size_t i = 0; i < c.rows.size(); ++i) EXPECT_EQ(extract.rows[i].tokens, c.rows[i]) << "row " << i;
    EXPECT_FALSE(extract.partial);
    EXPECT_TRUE(extract.cacheable);
  }
}

TEST(ScanCodexLog, RowCarriesTheEventKeyLocalDateAndNoFastFlag) {
  FileExtract extract = scan_text(codex_token_count("2026-03-14T23:30:00.1239Z", 250, 100, 30) +
                                      codex_token_count("2026-03-15T01:00:00Z", 300, 100, 40),
                                  LogProvider::codex, testing::fixed_time(3600));
  ASSERT_EQ(extract.rows.size(), 2u);
  const StoredUsage& row = extract.rows[0];
  // 23:30 UTC is 00:30 on the 15th in a zone one hour east.
  EXPECT_EQ(row.date, (util::CalendarDate{2026, 3, 15}));
  ASSERT_TRUE(row.key);
  // The key holds the event's running totals and its time in milliseconds, cut and not rounded:
  // .1239 s gives 123.
  EXPECT_EQ(std::get<CodexKey>(*row.key), (CodexKey{1773531000123, 250, 100, 30}));
  EXPECT_FALSE(row.fast);
  EXPECT_EQ(*row.model, "Unknown model");
  EXPECT_EQ(std::get<CodexKey>(*extract.rows[1].key), (CodexKey{1773536400000, 300, 100, 40}));
}

TEST(ScanCodexLog, TurnContextSetsTheModelOfLaterRows) {
  const std::string long_model(200, 'm');
  struct Case {
    std::string turn_context;
    std::string model;
  };
  for (const Case& c : {
           Case{codex_settings("turn_context", R"("model":"gpt-5.4","cwd":"/x")"), "gpt-5.4"},
           Case{codex_settings("turn_context", R"("model":"")"), ""},
           Case{codex_settings("turn_context", "\"model\":\"" + long_model + "\""), "Unknown model"},
           Case{codex_settings("turn_context", "\"model\":\"" + long_model.substr(1) + "\""), long_model.substr(1)},
           Case{codex_settings("turn_context", R"("model":7)"), "Unknown model"},
           Case{R"({"type":"turn_context","payload":null})" "\n", "Unknown model"},
       }) {
    SCOPED_TRACE(c.turn_context);
    // Setting gpt-5 first shows that a refused value does not leave the earlier model in force but
    // replaces it with "Unknown model". An empty model is kept as it is, unlike in a Claude log.
    std::string log = codex_settings("turn_context", R"("model":"gpt-5")") + c.turn_context +
                      codex_token_count("2026-03-15T08:00:00Z", 10, 0, 1);
    FileExtract extract = scan_text(log, LogProvider::codex);
    ASSERT_EQ(extract.rows.size(), 1u);
    EXPECT_EQ(*extract.rows[0].model, c.model);
  }
}

// In the first case 300 makes no row but becomes the base, so 350 gives 50; measured against 100
// it would give 250 and count the other provider's tokens.
TEST(ScanCodexLog, ModelProviderDecidesWhetherEventsAreCounted) {
  const std::string e1 = codex_token_count("2026-03-15T08:00:00Z", 100, 0, 0);
  const std::string e2 = codex_token_count("2026-03-15T08:01:00Z", 300, 0, 0);
  const std::string e3 = codex_token_count("2026-03-15T08:02:00Z", 350, 0, 0);
  struct Case {
    const char* name;
    std::string log;
    std::vector<std::uint64_t> totals;
    bool partial;
  };
  for (const Case& c : {
           Case{"another provider stops counting but moves the base; openai resumes",
                e1 + codex_settings("session_meta", R"("model_provider":"azure")") + e2 +
                    codex_settings("turn_context", R"("model_provider":"openai","model":"gpt-5")") + e3,
                {100, 50}, false},
           Case{"the comparison is case-sensitive",
                codex_settings("session_meta", R"("model_provider":"OpenAI")") + e1, {}, false},
           Case{"null changes nothing", codex_settings("session_meta", R"("model_provider":null)") + e1, {100}, false},
           Case{"a number stops counting and spoils the file",
                codex_settings("session_meta", R"("model_provider":42)") + e1, {}, true},
           Case{"session_meta needs no timestamp",
                R"({"type":"session_meta","payload":{"model_provider":"other"}})" "\n" + e1, {}, false},
       }) {
    SCOPED_TRACE(c.name);
    FileExtract extract = scan_text(c.log, LogProvider::codex);
    std::vector<std::uint64_t> totals;
    for (const StoredUsage& row : extract.rows) totals.push_back(row.tokens.total_tokens);
    EXPECT_EQ(totals, c.totals);
    EXPECT_EQ(extract.partial, c.partial);
    // A number as provider clears cacheable as well as setting partial, unlike the key bound
    // below, which leaves the result cacheable.
    EXPECT_EQ(extract.cacheable, !c.partial);
  }
}

// The lines fail in turn on the payload's type (token_count sits in the nested note), a null info,
// cached above input, a timestamp without zone and a repeated type member.
TEST(ScanCodexLog, OnlyTokenCountEventsWithUsableTotalsMakeRows) {
  for (const char* line : {
           R"({"timestamp":"2026-03-15T08:00:00Z","type":"event_msg","payload":{"type":"agent_message","info":{"total_token_usage":{"input_tokens":5,"output_tokens":5}},"note":{"type":"token_count"}}})",
           R"({"timestamp":"2026-03-15T08:00:00Z","type":"event_msg","payload":{"type":"token_count","info":null}})",
           R"({"timestamp":"2026-03-15T08:00:00Z","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":5,"cached_input_tokens":6,"output_tokens":5}}}})",
           R"({"timestamp":"2026-03-15T08:00:00","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":5,"output_tokens":5}}}})",
           R"({"timestamp":"2026-03-15T08:00:00Z","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":5,"output_tokens":5}}},"type":"event_msg"})",
       }) {
    SCOPED_TRACE(line);
    FileExtract extract = scan_text(std::string(line) + "\n", LogProvider::codex);
    EXPECT_TRUE(extract.rows.empty());
    EXPECT_FALSE(extract.partial);
  }
}

TEST(ScanCodexLog, KeySetBoundStopsReading) {
  // Not counted, so rows stay empty and only the key set fills up.
  std::string log = codex_settings("session_meta", R"("model_provider":"other")");
  // Runs up to and including the bound, so there is one event too many. The time is the same
  // throughout, and i + 1 as input makes the keys distinct; repeats would not fill the set.
  for (std::uint64_t i = 0; i <= k_max_codex_keys_per_file; ++i) {
    log += codex_token_count("2026-03-15T08:00:00Z", i + 1, 0, 0);
  }
  log += codex_settings("turn_context", R"("model_provider":"openai")");
  // Would make a row if it were read, since counting is switched on again just before; the empty
  // result shows that the scan had stopped.
  log += codex_token_count("2026-03-15T09:00:00Z", 1'000'000, 0, 0);
  FileExtract extract = scan_text(log, LogProvider::codex);
  EXPECT_TRUE(extract.rows.empty());
  EXPECT_TRUE(extract.partial);
  EXPECT_TRUE(extract.cacheable);
}

}  // namespace
}  // namespace tallyvane::history
