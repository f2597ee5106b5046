/*
 * Tests how the quota that Kiro saved in its SQLite state database becomes a set of usage metrics.
 * The helpers saved(), credit() and with() build the JSON document, KiroHome stores it under the
 * key kiro.kiroAgent in a temporary database, and read_kiro_quota reads it back under a fixed
 * clock. metrics() then flattens a reading or its failure into one text, so that tables can
 * compare whole results. Several tests also record the database or its folder before the reading
 * and check that it left no trace.
 */
#include "additional/local/kiro_quota.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "additional/local/local_fixtures.hpp"
#include "util/held_database.hpp"

namespace tallyvane::local {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeClock;
using testing::FileRecord;
using testing::k_day_ms;
using testing::k_local_now;
using testing::TempDir;
using testing::TestDatabase;

// Stands for a saved state that was fresh and well formed but gave no window at all; k_no_value
// means that no acceptable value was found under the key.
constexpr std::string_view k_nothing_usable =
    "Kiro has no supported unexpired saved quota. No zero allowance was inferred.";
constexpr std::string_view k_no_value = "No bounded saved Kiro quota was found.";
constexpr std::string_view k_stale =
    "Kiro's saved quota is older than 15 minutes or has a future timestamp. Refresh the account dashboard in Kiro.";
constexpr std::string_view k_undated = "Kiro has no dated saved quota. Open its account dashboard first.";

const std::string k_week_ahead = "2024-03-22T12:00:00Z";
// The same instant as k_week_ahead, in milliseconds. The two must be changed together, since one
// goes into the input and the other into the expected text.
const std::int64_t k_week_ahead_ms = k_local_now + 7 * k_day_ms;
const std::string k_past = "2024-03-15T11:59:59Z";

// The timestamp inside the document decides the age, not the time of the database file. The
// default is one minute old and so within the 15 minutes allowed.
json saved(json breakdowns, std::int64_t saved_at = k_local_now - 60'000) {
  return json{
      {"kiro.resourceNotifications.usageState", {{"timestamp", saved_at}, {"usageBreakdowns", std::move(breakdowns)}}}};
}

json credit(double used, double limit, std::string_view reset = k_week_ahead) {
  return json{{"resourceType", "CREDIT"}, {"currentUsage", used}, {"usageLimit", limit}, {"nextDateReset", reset}};
}

// Members of extra replace those of the same name in base, at the top level only. The base is
// taken by value, so a shared constant such as active_trial can be varied without being changed.
json with(json base, const json& extra) {
  base.update(extra);
  return base;
}

struct KiroHome {
  TempDir dir;
  FakeClock clock{k_local_now};

  fs::path database() const { return dir / "config" / k_kiro_state_database; }
  // A state database with Kiro's table; `value` under the key when given.
  void store(std::optional<std::string> value, bool as_blob = false, bool wal = false) const {
    std::error_code ignored;
    // Removing the former database lets a test call store() repeatedly, since CREATE TABLE would
    // fail on a table that exists. The error_code overload keeps a failed removal from throwing.
    fs::remove(database(), ignored);
    TestDatabase db(database());
    // Write-ahead logging is recorded in the database file itself, so a later connection finds the
    // mode still set after this one has closed.
    if (wal) db.exec("PRAGMA journal_mode=WAL");
    db.exec("CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB)");
    // An unrelated row is always present, so the table is not empty even when no quota is stored,
    // and the reader has to select by key.
    db.put("workbench.panel.width", "300");
    if (value) db.put("kiro.kiroAgent", *value, as_blob);
  }
  void store_document(const json& document) const { store(document.dump()); }
  std::expected<additional::AdditionalSnapshot, std::string> read() const {
    return read_kiro_quota(testing::local_spec("kiro"),
                           testing::machine_with({{"XDG_CONFIG_HOME", (dir / "config").string()}}, clock));
  }
};

// "label percent@reset" per metric, or the failure.
std::string metrics(const std::expected<additional::AdditionalSnapshot, std::string>& reading) {
  if (!reading) return reading.error();
  std::string text;
  for (const core::Metric& metric : reading->metrics) {
    if (!text.empty()) text += "; ";
    // The stream's default format drops trailing zeros, giving 25 and 25.5, as the expected texts
    // are written.
    std::ostringstream percent;
    percent << metric.used_percent;
    text += metric.label + " " + percent.str() + "@" + (metric.reset_at ? std::to_string(*metric.reset_at) : "none");
  }
  return text;
}

TEST(KiroQuota, ReadsTheSavedUsageAsCachedWindows) {
  KiroHome home;
  // Two minutes instead of the default one, so that fetched_at can only match if it is taken from
  // this timestamp.
  const std::int64_t saved_at = k_local_now - 120'000;
  home.store_document(saved(json::array({credit(25, 100)}), saved_at));
  const FileRecord before = FileRecord::of(home.database());

  auto reading = home.read();
  ASSERT_TRUE(reading) << reading.error();
  EXPECT_EQ(reading->id, "kiro");
  EXPECT_EQ(reading->fetched_at, saved_at);
  EXPECT_TRUE(reading->cached);
  EXPECT_TRUE(reading->warning);
  EXPECT_EQ(reading->notice,
            "Cached Kiro IDE quota at its saved timestamp, valid for at most 15 minutes. Open Kiro's account dashboard "
            "to update it. No credential read, token refresh or live request.");
  EXPECT_EQ(metrics(reading), "Saved credits 25@" + std::to_string(k_week_ahead_ms));
  EXPECT_FALSE(reading->plan);
  EXPECT_TRUE(reading->amounts.empty());
  before.expect_unchanged(home.database());
}

TEST(KiroQuota, AcceptsUsageSavedUpToFifteenMinutesAgo) {
  // Exactly 15 minutes old is still accepted, and one millisecond more is not; any time after the
  // present is refused. INT64_MIN guards the age calculation, because subtracting it from the
  // present would overflow a signed 64-bit integer.
  const std::pair<std::int64_t, bool> cases[] = {
      {k_local_now - k_kiro_fresh_ms, true},
      {k_local_now - k_kiro_fresh_ms - 1, false},
      {k_local_now + 1'000, false},
      {k_local_now, true},
      {INT64_MIN, false},
  };
  for (const auto& [saved_at, fresh] : cases) {
    SCOPED_TRACE(saved_at);
    KiroHome home;
    home.store_document(saved(json::array({credit(1, 4)}), saved_at));
    EXPECT_EQ(metrics(home.read()),
              fresh ? "Saved credits 25@" + std::to_string(k_week_ahead_ms) : std::string(k_stale));
  }
}

TEST(KiroQuota, MakesAWindowOfEachUnexpiredCreditAllowance) {
  const json active_trial = {
      {"freeTrialStatus", "ACTIVE"}, {"freeTrialExpiry", k_week_ahead}, {"currentUsage", 5}, {"usageLimit", 10}};
  struct Case {
    const char* name;
    json breakdowns;
    std::string expected;
  };
  const std::string week = std::to_string(k_week_ahead_ms);
  // A precise usage that is present but unusable blocks the breakdown, whereas an unreadable
  // nextDateReset gives way to resetDate. Type is consulted only when resourceType is not text. A
  // passed reset discards the breakdown with its bonuses, but a zero limit discards only the main
  // allowance, as the bonus case shows with credit(1, 0). The main allowance may lack a reset
  // time; an active trial without an expiry is left out. Bonuses count when active or exhausted,
  // under either expiry name, and keep their order.
  const Case cases[] = {
      {"the precise usage first",
       json::array({{{"resourceType", "CREDIT"},
                     {"currentUsage", 25},
                     {"currentUsageWithPrecision", 25.5},
                     {"usageLimit", 100},
                     {"nextDateReset", k_week_ahead}}}),
       "Saved credits 25.5@" + week},
      {"an unusable precise usage is not replaced",
       json::array({{{"resourceType", "CREDIT"},
                     {"currentUsage", 25},
                     {"currentUsageWithPrecision", "25.5"},
                     {"usageLimit", 100}}}),
       std::string(k_nothing_usable)},
      {"beyond the limit", json::array({credit(150, 100)}), "Saved credits 150@" + week},
      {"the reset date stands in",
       json::array({{{"type", "CREDIT"},
                     {"currentUsage", 1},
                     {"usageLimit", 2},
                     {"nextDateReset", "soon"},
                     {"resetDate", k_week_ahead}}}),
       "Saved credits 50@" + week},
      {"no reset time", json::array({{{"resourceType", "CREDIT"}, {"currentUsage", 1}, {"usageLimit", 2}}}),
       "Saved credits 50@none"},
      {"a passed reset leaves out the whole breakdown",
       json::array({with(
           credit(1, 2, k_past),
           {{"bonuses",
             json::array(
                 {{{"status", "ACTIVE"}, {"expiresAt", k_week_ahead}, {"currentUsage", 1}, {"usageLimit", 2}}})}})}),
       std::string(k_nothing_usable)},
      {"another resource type, whatever the type says",
       json::array({{{"resourceType", "AGENT"}, {"type", "CREDIT"}, {"currentUsage", 1}, {"usageLimit", 2}}}),
       std::string(k_nothing_usable)},
      {"a resource type that is not text",
       json::array({{{"resourceType", 5}, {"type", "CREDIT"}, {"currentUsage", 1}, {"usageLimit", 2}}}),
       "Saved credits 50@none"},
      {"a zero limit", json::array({credit(1, 0)}), std::string(k_nothing_usable)},
      {"a negative usage", json::array({credit(-1, 10)}), std::string(k_nothing_usable)},
      {"an active trial", json::array({with(credit(1, 4), {{"freeTrialInfo", active_trial}})}),
       "Saved credits 25@" + week + "; Saved trial credits 50@" + week},
      {"the trial's other name", json::array({with(credit(1, 4), {{"freeTrialUsage", active_trial}})}),
       "Saved credits 25@" + week + "; Saved trial credits 50@" + week},
      {"a trial that is not active",
       json::array({with(credit(1, 4), {{"freeTrialInfo", with(active_trial, {{"freeTrialStatus", "EXPIRED"}})}})}),
       "Saved credits 25@" + week},
      {"an active trial without expiry",
       json::array({with(credit(1, 4), {{"freeTrialInfo",
                                         {{"freeTrialStatus", "ACTIVE"}, {"currentUsage", 5}, {"usageLimit", 10}}}})}),
       "Saved credits 25@" + week},
      {"bonuses active and exhausted",
       json::array({with(
           credit(1, 0),
           {{"bonuses",
             json::array(
                 {{{"status", "EXHAUSTED"}, {"expiresAt", k_week_ahead}, {"currentUsage", 10}, {"usageLimit", 10}},
                  {{"status", "ACTIVE"}, {"expiryDate", k_week_ahead}, {"currentUsage", 1}, {"usageLimit", 10}},
                  {{"status", "PENDING"}, {"expiresAt", k_week_ahead}, {"currentUsage", 1}, {"usageLimit", 10}},
                  {{"status", "ACTIVE"}, {"expiresAt", k_past}, {"currentUsage", 1}, {"usageLimit", 10}}})}})}),
       "Saved bonus credits 100@" + week + "; Saved bonus credits 10@" + week},
      {"not an array", json::object(), std::string(k_nothing_usable)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KiroHome home;
    home.store_document(saved(c.breakdowns));
    EXPECT_EQ(metrics(home.read()), c.expected);
  }
}

TEST(KiroQuota, ExaminesSixteenBreakdownsAndEightBonuses) {
  KiroHome home;
  json breakdowns = json::array();
  // The sixteen leading breakdowns have a zero limit and yield nothing, yet they use up the
  // places. The seventeenth would give 25 percent if it were examined.
  for (int i = 0; i < 16; ++i) breakdowns.push_back(credit(1, 0));
  breakdowns.push_back(credit(1, 4));
  home.store_document(saved(breakdowns));
  EXPECT_EQ(metrics(home.read()), k_nothing_usable);

  json bonuses = json::array();
  // Usages run from 0 to 8 percent. Eight windows ending at 7 mean that the first eight were
  // taken, including the one with nothing used, and the ninth was not.
  for (int i = 0; i < 9; ++i) {
    bonuses.push_back({{"status", "ACTIVE"}, {"expiresAt", k_week_ahead}, {"currentUsage", i}, {"usageLimit", 100}});
  }
  home.store_document(saved(json::array({with(credit(1, 0), {{"bonuses", bonuses}})})));
  auto reading = home.read();
  ASSERT_TRUE(reading) << reading.error();
  ASSERT_EQ(reading->metrics.size(), 8u);
  // Compared with a tolerance because 7 divided by 100 and multiplied by 100 need not come back as
  // exactly 7 in binary floating point.
  EXPECT_DOUBLE_EQ(reading->metrics.back().used_percent, 7);
}

TEST(KiroQuota, RefusesStateItCannotTrust) {
  struct Case {
    const char* name;
    std::optional<std::string> value;
    bool as_blob;
    std::string expected;
  };
  const std::string good = saved(json::array({credit(1, 4)})).dump();
  // The size limit is inclusive: 1,048,576 bytes pass and one more does not. The padding consists
  // of trailing blanks, which JSON permits, so length is the only thing that differs. A blob is
  // refused although its bytes are a good document, and invalid UTF-8 counts as no value, while a
  // lone brace is reported as a format fault. The timestamp given as text is one minute old, so it
  // fails for its type and not its age.
  const Case cases[] = {
      {"no saved row", std::nullopt, false, std::string(k_no_value)},
      {"a blob", good, true, std::string(k_no_value)},
      {"longer than a mebibyte", good + std::string(1'048'577 - good.size(), ' '), false, std::string(k_no_value)},
      {"exactly a mebibyte", good + std::string(1'048'576 - good.size(), ' '), false,
       "Saved credits 25@" + std::to_string(k_week_ahead_ms)},
      {"invalid UTF-8", "{\"a\":\"\xFF\"}", false, std::string(k_no_value)},
      {"not JSON", "{", false, "The saved Kiro quota has an unsupported format."},
      {"no usage state", "{}", false, std::string(k_undated)},
      {"a fractional timestamp", R"({"kiro.resourceNotifications.usageState":{"timestamp":1.5}})", false,
       std::string(k_undated)},
      {"a timestamp as text", R"({"kiro.resourceNotifications.usageState":{"timestamp":"1710503940000"}})", false,
       std::string(k_undated)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KiroHome home;
    home.store(c.value, c.as_blob);
    EXPECT_EQ(metrics(home.read()), c.expected);
  }

  KiroHome missing;
  EXPECT_EQ(metrics(missing.read()), "No readable Kiro IDE state was found.");
  // SQLite creates a missing file by default when it opens one for writing, so this checks that a
  // mere reading does not leave an empty database behind. It has to come before the database is
  // created below.
  EXPECT_FALSE(fs::exists(missing.database()));
  auto no_config = read_kiro_quota(testing::local_spec("kiro"), testing::machine_with({}, missing.clock));
  EXPECT_EQ(no_config.error(), "The configuration directory is unavailable.");
  // A valid database without ItemTable gives the same message as a missing row. The temporary
  // object is gone at the end of the statement, before the reading starts.
  TestDatabase(missing.database()).exec("CREATE TABLE other (x INTEGER)");
  EXPECT_EQ(metrics(missing.read()), k_no_value);
}

TEST(KiroQuota, ReadsAClosedWriteAheadLogDatabaseWithoutCreatingItsSideFiles) {
  KiroHome home;
  home.store(saved(json::array({credit(1, 4)})).dump(), false, /*wal=*/true);
  // SQLite removes the log when the last connection closes, so its absence confirms that the
  // writer is done. The file is still in write-ahead mode, and an ordinary connection would create
  // the -wal and -shm files anew; the checks after the reading show that neither appears.
  ASSERT_FALSE(fs::exists(home.database().string() + "-wal"));
  const FileRecord before = FileRecord::of(home.database());
  EXPECT_EQ(metrics(home.read()), "Saved credits 25@" + std::to_string(k_week_ahead_ms));
  before.expect_unchanged(home.database());
  EXPECT_FALSE(fs::exists(home.database().string() + "-wal"));
  EXPECT_FALSE(fs::exists(home.database().string() + "-shm"));
}

// SQL text of `document`, quoted.
std::string sql_text(const json& document) {
  std::string quoted = "'";
  // SQL writes a quote inside a text literal as two quotes. Without this, an apostrophe in the
  // document would end the literal early.
  for (char c : document.dump()) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return quoted + "'";
}

TEST(KiroQuota, ReadsTheStateKiroHoldsOpenAndChangesNothingOfIt) {
  KiroHome home;
  testing::HeldDatabase kiro(home.database());
  kiro.exec("CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB)");
  kiro.exec("INSERT INTO ItemTable VALUES ('kiro.kiroAgent', " + sql_text(saved(json::array({credit(1, 4)}))) + ")");
  // The key column replaces on conflict, so this second row takes the place of the first. A result
  // of 75 percent shows that the reader sees the latest state, where the replaced one would give
  // 25.
  kiro.exec("INSERT INTO ItemTable VALUES ('kiro.kiroAgent', " + sql_text(saved(json::array({credit(3, 4)}))) + ")");
  // Taken after the last write, so any difference must come from the reading. The record is of the
  // whole folder and not just the database, as side files would appear next to it, and the
  // connection stays open until the test ends.
  const testing::FolderRecord before = testing::FolderRecord::of(home.database().parent_path());

  EXPECT_EQ(metrics(home.read()), "Saved credits 75@" + std::to_string(k_week_ahead_ms));
  before.expect_unchanged(home.database().parent_path());
}

}  // namespace
}  // namespace tallyvane::local
