/*
 * Pins down the JSON text of a reading, its value form and the reader that turns JSON back into a
 * reading. Two fixtures, one with every block filled and one with almost nothing set, pass through
 * both writers, and the results are compared with literal text and with each other. The reader is
 * then given the writer's output, hand-written valid variants and records that break one rule
 * each. Numbers get special attention, since values that are not finite have no JSON form and come
 * back as absent.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/snapshot.hpp"
#include "util/json_read.hpp"
#include "util/json_writer.hpp"

namespace tallyvane::core {
namespace {

constexpr double k_nan = std::numeric_limits<double>::quiet_NaN();
constexpr double k_inf = std::numeric_limits<double>::infinity();

// Values are picked for their effect on the text: quotes in the plan need escaping, 50 must appear
// as 50.0, the infinite balance becomes null, and the second window lacks both its reset and its
// period.
Snapshot full_reading() {
  Snapshot reading;
  reading.id = CoreProvider::codex;
  reading.name = "Codex";
  reading.plan = "Pro \"max\"";
  reading.color = "#10a37f";
  reading.initials = "CX";
  reading.spend_today = 1.25;
  reading.metrics = {{"Session", 50, 1700000000000, 300}, {"Weekly", 0.5, std::nullopt, std::nullopt}};
  reading.fetched_at = 1699999999000;
  reading.codex_account = CodexAccount{CodexCredits{true, false, k_inf}, 3, std::nullopt};
  reading.claude_extra_usage = ClaudeExtraUsage{12.5, 100, "USD", 2};
  return reading;
}

// Only the id and a negative time are set; everything else keeps its default, which shows what an
// empty reading looks like.
Snapshot minimal_reading() {
  Snapshot reading;
  reading.id = CoreProvider::claude;
  reading.fetched_at = -1;
  return reading;
}

TEST(SnapshotText, WritesAFullReadingInDeclarationOrder) {
  // The two absent values of the weekly window are treated differently: resetAt is written as
  // null, while periodMinutes is left out.
  EXPECT_EQ(snapshot_reply(full_reading()),
            R"({"id":"codex","name":"Codex","plan":"Pro \"max\"","color":"#10a37f","initials":"CX","spendToday":1.25,)"
            R"("metrics":[{"label":"Session","usedPercent":50.0,"resetAt":1700000000000,"periodMinutes":300},)"
            R"({"label":"Weekly","usedPercent":0.5,"resetAt":null}],"fetchedAt":1699999999000,)"
            R"("codexAccount":{"credits":{"hasCredits":true,"unlimited":false,"balance":null},"availableResets":3,)"
            R"("includedUsageAllowed":null},)"
            R"("claudeExtraUsage":{"spent":12.5,"monthlyLimit":100.0,"currency":"USD","decimalPlaces":2}})");
}

TEST(SnapshotText, WritesAMinimalReadingWithoutTheOptionalBlocks) {
  // An absent spendToday is written as null, but an absent account or extra usage block does not
  // appear at all.
  EXPECT_EQ(snapshot_reply(minimal_reading()),
            R"({"id":"claude","name":"","plan":"","color":"","initials":"","spendToday":null,"metrics":[],"fetchedAt":-1})");

  Snapshot reading = minimal_reading();
  reading.spend_today = k_inf;
  // A block that is present but empty is still written, with each member as null, so it stays
  // distinct from a missing block.
  reading.codex_account = CodexAccount{};
  EXPECT_EQ(snapshot_reply(reading),
            R"({"id":"claude","name":"","plan":"","color":"","initials":"","spendToday":null,"metrics":[],"fetchedAt":-1,)"
            R"("codexAccount":{"credits":null,"availableResets":null,"includedUsageAllowed":null}})");
}

TEST(SnapshotText, WritesNumbersInTheirShortestForms) {
  struct Case {
    double used;
    const char* text;
  };
  // Whole numbers keep a fraction (50 gives 50.0), negative zero keeps its sign, 1e-5 is written
  // out and 1e16 uses an exponent. NaN and infinity become null.
  for (auto [used, text] : {Case{50, "50.0"}, Case{0, "0.0"}, Case{1e-5, "0.00001"}, Case{1e16, "1e16"},
                            Case{k_nan, "null"}, Case{-0.0, "-0.0"}, Case{-k_inf, "null"}, Case{123.456, "123.456"}}) {
    SCOPED_TRACE(text);
    Snapshot reading = minimal_reading();
    reading.metrics = {{"S", used, std::nullopt, std::nullopt}};
    // The text includes what follows the number, so a longer number that merely starts with the
    // same digits would not match.
    const std::string expected = std::string(R"({"label":"S","usedPercent":)") + text + R"(,"resetAt":null})";
    EXPECT_NE(snapshot_reply(reading).find(expected), std::string::npos) << snapshot_reply(reading);
    // The value form, written by the same writer, uses the same number forms.
    EXPECT_NE(util::write_json_value(snapshot_value(reading)).find(std::string(R"("usedPercent":)") + text),
              std::string::npos);
  }
}

TEST(SnapshotValue, ListsTheSameMembersInByteOrderOfTheirNames) {
  const Snapshot reading = full_reading();
  // Sorting applies at each level: "balance" comes before "hasCredits" inside the credits, and
  // "periodMinutes" before "resetAt" inside a window.
  EXPECT_EQ(util::write_json_value(snapshot_value(reading)),
            R"({"claudeExtraUsage":{"currency":"USD","decimalPlaces":2,"monthlyLimit":100.0,"spent":12.5},)"
            R"("codexAccount":{"availableResets":3,"credits":{"balance":null,"hasCredits":true,"unlimited":false},)"
            R"("includedUsageAllowed":null},"color":"#10a37f","fetchedAt":1699999999000,"id":"codex","initials":"CX",)"
            R"("metrics":[{"label":"Session","periodMinutes":300,"resetAt":1700000000000,"usedPercent":50.0},)"
            R"({"label":"Weekly","resetAt":null,"usedPercent":0.5}],"name":"Codex","plan":"Pro \"max\"","spendToday":1.25})");
  // Parsing drops the order of the members, so this compares content alone: both forms must hold
  // the same members and values, nulls included.
  EXPECT_EQ(snapshot_value(reading), nlohmann::json::parse(snapshot_reply(reading)));
  EXPECT_EQ(snapshot_value(minimal_reading()), nlohmann::json::parse(snapshot_reply(minimal_reading())));
}

// Repeated members are refused by the parser, before read_snapshot sees the record. The "parse: "
// prefix tells that kind of failure from a refusal by the reader.
std::expected<Snapshot, std::string> read_text(std::string_view text) {
  auto parsed = util::parse_json(text, util::RepeatedMembers::reject);
  if (!parsed) return std::unexpected("parse: " + parsed.error().reason);
  return read_snapshot(*parsed);
}

TEST(SnapshotReader, ReadsBackWhatTheWriterWrote) {
  Snapshot reading = full_reading();
  reading.codex_account->credits->balance = 7.5;  // infinite would read back as absent
  // Comparing the expected result with a plain reading also fails when the read itself failed.
  EXPECT_EQ(read_text(snapshot_reply(reading)), reading);
  EXPECT_EQ(read_text(snapshot_reply(minimal_reading())), minimal_reading());

  Snapshot infinite = minimal_reading();
  // An infinite amount does not survive the round trip: it is written as null and read as absent.
  infinite.spend_today = k_inf;
  EXPECT_EQ(read_text(snapshot_reply(infinite))->spend_today, std::nullopt);
}

TEST(SnapshotReader, AcceptsAnyOrderNullsForOptionalsAndUnknownMembers) {
  // The members are shuffled, "x" and "other" are unknown, and the share is written as 1e2, which
  // must be read as 100. The extra usage block holds just one member, at the largest value that 32
  // unsigned bits can carry.
  auto reading = read_text(
      R"({"fetchedAt":5,"metrics":[{"usedPercent":1e2,"label":"W","resetAt":null,"periodMinutes":null,"x":[1]}],)"
      R"("initials":"","color":"","plan":"","name":"","id":"cursor","spendToday":null,"codexAccount":null,)"
      R"("claudeExtraUsage":{"decimalPlaces":4294967295},"other":{"deep":true}})");
  ASSERT_TRUE(reading) << reading.error();
  EXPECT_EQ(reading->id, CoreProvider::cursor);
  EXPECT_EQ(reading->metrics[0].used_percent, 100);
  // A null block is read like a missing one.
  EXPECT_FALSE(reading->codex_account);
  EXPECT_EQ(reading->claude_extra_usage->decimal_places, 4294967295u);
}

TEST(SnapshotReader, RefusesRecordsThatBreakTheRules) {
  // Holds the plain members that most cases share, without id and metrics, so that a case can
  // spoil or omit those.
  const std::string base = R"("name":"","plan":"","color":"","initials":"","fetchedAt":5)";
  // Ends inside the open metrics array; each case using it adds one window and closes both the
  // array and the record.
  const std::string metric_prefix = R"({"id":"codex",)" + base + R"(,"metrics":[)";
  struct Case {
    const char* why;
    std::string text;
  };
  // Times must be written as integers: 1e3 is refused although its value is whole, while a share
  // may use an exponent. The two upper limits are each passed by one: 9223372036854775808 is 2^63
  // and 4294967296 is 2^32.
  for (const auto& [why, text] : {
           Case{"capitalised id", R"({"id":"Claude",)" + base + R"(,"metrics":[]})"},
           Case{"unknown id", R"({"id":"gemini",)" + base + R"(,"metrics":[]})"},
           Case{"missing metrics", R"({"id":"codex",)" + base + "}"},
           Case{"missing name", R"({"id":"codex","plan":"","color":"","initials":"","fetchedAt":5,"metrics":[]})"},
           Case{"null plan", R"({"id":"codex","name":"","plan":null,"color":"","initials":"","fetchedAt":5,"metrics":[]})"},
           Case{"repeated member", R"({"id":"codex","id":"codex",)" + base + R"(,"metrics":[]})"},
           Case{"fractional fetchedAt", R"({"id":"codex","name":"","plan":"","color":"","initials":"","fetchedAt":1.5,"metrics":[]})"},
           Case{"exponent fetchedAt", R"({"id":"codex","name":"","plan":"","color":"","initials":"","fetchedAt":1e3,"metrics":[]})"},
           Case{"fetchedAt above 2^63-1", R"({"id":"codex","name":"","plan":"","color":"","initials":"","fetchedAt":9223372036854775808,"metrics":[]})"},
           Case{"text spendToday", R"({"id":"codex",)" + base + R"(,"spendToday":"1","metrics":[]})"},
           Case{"null usedPercent", metric_prefix + R"({"label":"S","usedPercent":null}]})"},
           Case{"missing label", metric_prefix + R"({"usedPercent":1}]})"},
           Case{"negative periodMinutes", metric_prefix + R"({"label":"S","usedPercent":1,"periodMinutes":-1}]})"},
           Case{"fractional resetAt", metric_prefix + R"({"label":"S","usedPercent":1,"resetAt":2.5}]})"},
           Case{"metric not an object", metric_prefix + R"(1]})"},
           Case{"text flag", R"({"id":"codex",)" + base + R"(,"metrics":[],"codexAccount":{"includedUsageAllowed":"true"}})"},
           Case{"credits not an object", R"({"id":"codex",)" + base + R"(,"metrics":[],"codexAccount":{"credits":[]}})"},
           Case{"decimalPlaces above 2^32-1", R"({"id":"codex",)" + base + R"(,"metrics":[],"claudeExtraUsage":{"decimalPlaces":4294967296}})"},
           Case{"numeric currency", R"({"id":"codex",)" + base + R"(,"metrics":[],"claudeExtraUsage":{"currency":840}})"},
           Case{"array record", R"(["codex","","","","",null,[],5])"},
       }) {
    SCOPED_TRACE(why);
    // Only the refusal is checked, not its wording, so a case may fail in the parser or in the
    // reader.
    EXPECT_FALSE(read_text(text));
  }
}

}  // namespace
}  // namespace tallyvane::core
