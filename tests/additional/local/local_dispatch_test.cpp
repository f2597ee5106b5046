/*
 * Checks how a local provider reading is routed: the id and source choose either a device-history
 * or saved-quota reader, or a command line job plus its mapping, and the outcome is a snapshot or
 * an `unavailable` error. Each test writes tool files below a temporary home, or fills in job
 * callbacks, then calls `read_local_provider` through one fixture. Time is fixed at `k_local_now`,
 * so day totals can be compared exactly. The permits live in the fixture rather than in a call, so
 * readings made from several threads compete for the same two. The expected sentences are compared
 * as whole texts, so a change of wording has to be made here too.
 */
#include "additional/local/local_dispatch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "additional/local/local_fixtures.hpp"

namespace tallyvane::local {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeClock;
using testing::k_day_ms;
using testing::k_local_now;
using testing::local_spec;
using testing::TempDir;
using testing::write_file;

constexpr std::string_view k_complete_notice =
    "Recorded on this device in the local time zone. This is not an account quota, invoice or subscription status.";
constexpr std::string_view k_partial_notice =
    "Partial device history: some records could not be read. No account quota or billing status is inferred.";
constexpr std::string_view k_muse_notice =
    "Muse device history: reported total_tokens when available, otherwise recorded input_tokens + output_tokens "
    "only. Cache and reasoning fields are never added separately. This is not a subscription quota or bill.";
constexpr std::string_view k_no_cli_reader = "This provider has no CLI usage reader.";
constexpr std::string_view k_no_local_reader = "This local provider has no usage reader.";

// Whole seconds of `ms`, in UTC, as an RFC 3339 text.
std::string rfc3339(std::int64_t ms) {
  // The modulo keeps the time of day: `k_local_now` is 1'710'504'000 seconds, which leaves 43'200
  // and gives T12:00:00Z. `ms` must not be negative, because the remainder would then be negative
  // as well.
  const std::int64_t seconds = ms / 1000 % 86'400;
  // The text takes 10 characters and a terminating zero, so 16 bytes are enough for times of day
  // in range.
  char time[16];
  std::snprintf(time, sizeof time, "T%02d:%02d:%02dZ", static_cast<int>(seconds / 3600),
                static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  return util::format_date_text(util::civil_from_days(ms / k_day_ms)) + time;
}

// One line of usage history whose other counters are zero, so the record's total equals `input`
// and expected sums can be read off the calls. `id` is inserted without JSON escaping and must not
// contain quotes or backslashes. The closing line feed lets several records be joined with `+`.
std::string xal_line(std::string_view id, std::int64_t ms, int input) {
  return R"({"type":"provider_usage","version":1,"id":")" + std::string(id) + R"(","timestamp":")" + rfc3339(ms) +
         R"(","usage":{"totalInputTokens":)" + std::to_string(input) +
         R"(,"outputTokens":0,"cacheReadInputTokens":0,"cacheWriteInputTokens":0}})" + "\n";
}

// `recorded_at` is in microseconds, hence the factor of 1000. The record has no total_tokens, so
// its count comes from input plus output, which is `tokens` + 0.
std::string muse_line(std::int64_t ms, int tokens) {
  return R"({"payload_type":"runtime.session","recorded_at":)" + std::to_string(ms * 1000) +
         R"(,"sequence":1,"payload":{"event":{"kind":"model_completed","model":"m","usage":{"input_tokens":)" +
         std::to_string(tokens) + R"(,"output_tokens":0}}}})" + "\n";
}

// The state one test shares between its readings. `read` puts the machine and the readers together
// anew on each call, so a variable or a job changed between two calls takes effect on the next
// one, while `permits` carries over.
struct Dispatch {
  TempDir dir;
  FakeClock clock{k_local_now};
  // Built from `dir`, so `dir` has to stay declared above it. HOME points below the temporary
  // folder, which keeps the readers away from the real home of whoever runs the tests.
  std::map<std::string, std::string, std::less<>> variables{{"HOME", (dir / "home").string()}};
  LocalReaderPermits permits{2};
  CliReaders cli;

  fs::path home() const { return dir / "home"; }
  LocalReading read(const additional::ProviderSpec& spec) {
    LocalReaders readers{testing::machine_with(variables, clock), cli};
    return read_local_provider(permits, spec, readers);
  }
  // Gives the error sentence, or the word "reading" when the call succeeded, so an unexpected
  // success shows up as a plain text mismatch. On the way it checks what these failures have in
  // common: the code is `unavailable`, and there is neither a retry time nor an older snapshot.
  std::string error(const additional::ProviderSpec& spec) {
    auto reading = read(spec);
    if (reading) return "reading";
    EXPECT_EQ(reading.error().code, additional::ErrorCode::unavailable);
    EXPECT_FALSE(reading.error().retry_at);
    EXPECT_FALSE(reading.error().last_snapshot);
    return reading.error().message;
  }
};

// Keeps the order of the amounts, so one comparison checks their number, order and values
// together.
std::vector<double> values(const additional::AdditionalSnapshot& reading) {
  std::vector<double> out;
  for (const additional::Amount& amount : reading.amounts) out.push_back(amount.value);
  return out;
}

// The id is compared with its case: "xal" has a reader in the tests below, "XAL" has none. A
// source other than "cli" falls to the local readers, which is why "api" gets the local sentence.
// No job is set in this test, so the "cli" lookups end without a reader.
TEST(LocalDispatch, ChoosesTheReaderByExactIdAndSource) {
  Dispatch dispatch;
  EXPECT_EQ(dispatch.error(local_spec("kiro", "cli")), k_no_cli_reader);
  EXPECT_EQ(dispatch.error(local_spec("unknown", "cli")), k_no_cli_reader);
  EXPECT_EQ(dispatch.error(local_spec("XAL")), k_no_local_reader);
  EXPECT_EQ(dispatch.error(local_spec("byteplus")), k_no_local_reader);
  EXPECT_EQ(dispatch.error(local_spec("somewhere-else", "api")), k_no_local_reader);
  // A saved-quota reader's own sentence comes back unchanged.
  EXPECT_EQ(dispatch.error(local_spec("kiro")), "No readable Kiro IDE state was found.");
  // The home folder is still empty here, so each of these readers reports in its own words that it
  // found nothing.
  EXPECT_EQ(dispatch.error(local_spec("jetbrains")), "No JetBrains IDE settings were found.");
  EXPECT_EQ(dispatch.error(local_spec("cline")),
            "No supported request-level Cline usage was found. Current SDK session formats and aggregated deleted "
            "requests are not inferred as daily usage.");
}

TEST(LocalDispatch, ReadsADeviceHistoryFromTheToolsFolder) {
  Dispatch dispatch;
  // One record a second old, one a day old and one ten days old, so each lands in a different part
  // of the totals.
  write_file(dispatch.home() / ".xal/usage/a.jsonl",
             xal_line("a", k_local_now - 1000, 40) + xal_line("b", k_local_now - k_day_ms, 2) +
                 xal_line("c", k_local_now - 10 * k_day_ms, 100));
  auto reading = dispatch.read(local_spec("xal"));
  ASSERT_TRUE(reading) << reading.error().message;
  EXPECT_EQ(reading->id, "xal");
  EXPECT_EQ(reading->name, "Name of xal");
  // Today holds 40, the day before holds 2, and the 30 days hold 40 + 2 + 100 = 142.
  EXPECT_EQ(values(*reading), (std::vector<double>{40, 2, 142}));
  EXPECT_EQ(reading->amounts[2].label, "Last 30 days");
  EXPECT_EQ(reading->notice, k_complete_notice);
  EXPECT_FALSE(reading->warning);
  EXPECT_FALSE(reading->cached);
  EXPECT_EQ(reading->fetched_at, k_local_now);
  EXPECT_TRUE(reading->metrics.empty());
  EXPECT_FALSE(reading->plan);

  // The variable names another folder, which is then the only one read.
  write_file(dispatch.dir / "custom/usage/a.jsonl", xal_line("z", k_local_now, 7) + "{\n");
  // The first file stays in place below the home. If it were still read, today would come to 47
  // and the 30 days to 149.
  dispatch.variables["XAL_HOME"] = (dispatch.dir / "custom").string();
  reading = dispatch.read(local_spec("xal"));
  ASSERT_TRUE(reading) << reading.error().message;
  // The file's second line is a lone brace that does not parse. The good record still counts as 7,
  // and the damage shows only in the notice and the warning.
  EXPECT_EQ(values(*reading), (std::vector<double>{7, 0, 7}));
  EXPECT_EQ(reading->notice, k_partial_notice);
  EXPECT_TRUE(reading->warning);
}

// Each tool gets a different total, 5, 6 or 7, so a reading taken from another tool's folder would
// fail.
TEST(LocalDispatch, FindsEachToolsDefaultFolder) {
  Dispatch dispatch;
  const std::string pi = R"({"type":"usage","id":"u","timestamp":)" + std::to_string(k_local_now) +
                         R"(,"usage":{"totalTokens":5}})" + "\n";
  write_file(dispatch.home() / ".pi/agent/sessions/p/s.jsonl", pi);
  write_file(dispatch.home() / ".local/share/muse/sessions/s.jsonl", muse_line(k_local_now, 6));
  {
    // The inner block ends the life of this database handle before the reader opens the same file.
    testing::TestDatabase db(dispatch.home() / ".zcode/cli/db/usage.sqlite");
    db.exec("CREATE TABLE model_usage (started_at INTEGER, input_tokens INTEGER, output_tokens INTEGER, "
            "cache_read_input_tokens INTEGER, cache_creation_input_tokens INTEGER)");
    // Input 3 plus output 4 gives the expected 7.
    db.exec("INSERT INTO model_usage VALUES (" + std::to_string(k_local_now) + ", 3, 4, 0, 0)");
  }
  const std::pair<const char*, double> cases[] = {{"pi", 5}, {"muse", 6}, {"zcode", 7}};
  for (const auto& [id, today] : cases) {
    SCOPED_TRACE(id);
    auto reading = dispatch.read(local_spec(id));
    ASSERT_TRUE(reading) << reading.error().message;
    EXPECT_EQ(reading->amounts.at(0).value, today);
  }
  // XDG_DATA_HOME follows the XDG rules: an absolute value replaces ~/.local/share, a relative one
  // is ignored.
  write_file(dispatch.dir / "data/muse/sessions/s.jsonl", muse_line(k_local_now, 9));
  // The two Muse files hold 9 and 6 tokens, so the value alone tells which folder was read: 9 for
  // the absolute path, and 6 again once the variable is relative.
  dispatch.variables["XDG_DATA_HOME"] = (dispatch.dir / "data").string();
  EXPECT_EQ(dispatch.read(local_spec("muse"))->amounts.at(0).value, 9);
  dispatch.variables["XDG_DATA_HOME"] = "data";
  EXPECT_EQ(dispatch.read(local_spec("muse"))->amounts.at(0).value, 6);
}

// Without HOME the default folders cannot be worked out, and all four history readers fail with
// the same sentence.
TEST(LocalDispatch, NeedsTheHomeFolderOnlyWhenTheVariableIsUnset) {
  Dispatch dispatch;
  dispatch.variables.erase("HOME");
  for (const char* id : {"xal", "zcode", "pi", "muse"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(dispatch.error(local_spec(id)), "The local provider directory is unavailable.");
  }
  write_file(dispatch.dir / "pi/sessions/s.jsonl", R"({"type":"usage","id":"u","timestamp":1,"usage":{"totalTokens":5}})"
                                                  "\n");
  // The variable stands for the whole agent folder, so `sessions` lies directly below it and HOME
  // is not needed.
  dispatch.variables["PI_CODING_AGENT_DIR"] = (dispatch.dir / "pi").string();
  // The record dates from 1970 and adds nothing to the recent totals, yet it makes the reading a
  // success, which `error` reports as "reading".
  EXPECT_EQ(dispatch.error(local_spec("pi")), "reading");
}

TEST(LocalDispatch, TellsOldRecordsFromNone) {
  Dispatch dispatch;
  // 40 days is outside the 30-day window. The history was understood all the same, so the totals
  // are true zeros and the notice is the complete one.
  write_file(dispatch.home() / ".xal/usage/a.jsonl", xal_line("old", k_local_now - 40 * k_day_ms, 5));
  auto reading = dispatch.read(local_spec("xal"));
  ASSERT_TRUE(reading) << reading.error().message;
  EXPECT_EQ(values(*reading), (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(reading->notice, k_complete_notice);

  // Now no line can be used: one has another type and the other is broken. That has to be an
  // error, because zeros would claim that nothing was used.
  write_file(dispatch.home() / ".xal/usage/a.jsonl", "{\"type\":\"other\"}\n{broken\n");
  EXPECT_EQ(dispatch.error(local_spec("xal")),
            "Local usage records could not be interpreted. No zero usage has been inferred.");
  // No `.pi` folder was ever written, and a missing folder has a sentence of its own, apart from
  // that for unusable records.
  EXPECT_EQ(dispatch.error(local_spec("pi")), "The local session directory could not be read.");
}

TEST(LocalDispatch, GivesMuseItsOwnNotice) {
  Dispatch dispatch;
  write_file(dispatch.home() / ".local/share/muse/sessions/s.jsonl", muse_line(k_local_now, 6));
  auto reading = dispatch.read(local_spec("muse"));
  ASSERT_TRUE(reading) << reading.error().message;
  EXPECT_EQ(reading->notice, k_muse_notice);
  EXPECT_FALSE(reading->warning);

  // A second file without any JSON makes the history partial. Muse keeps its own notice behind a
  // short prefix and does not switch to the general partial one.
  write_file(dispatch.home() / ".local/share/muse/sessions/t.jsonl", "not json\n");
  reading = dispatch.read(local_spec("muse"));
  ASSERT_TRUE(reading) << reading.error().message;
  EXPECT_EQ(reading->notice, "Partial history. " + std::string(k_muse_notice));
  EXPECT_TRUE(reading->warning);
}

// The job returns raw JSON, the mapping turns it into usage, and the dispatcher adds the id, the
// fetch time and `cached`. A failure at either step comes back as that step's own sentence.
TEST(LocalDispatch, MapsTheAnswerOfACommandLineJob) {
  Dispatch dispatch;
  std::vector<std::string> mapped_ids;
  dispatch.cli.byteplus = [] { return std::expected<json, std::string>(json{{"plan", "lite"}}); };
  dispatch.cli.qoder = [] { return std::expected<json, std::string>(std::unexpected(std::string("Install Qoder."))); };
  // Stands in for the mapping. The job's answer arrives as the single entry "quota", and each id
  // is noted so the test can tell how often the mapping ran.
  dispatch.cli.map_usage = [&](std::string_view id,
                               const UsageResponses& responses) -> std::expected<additional::MappedUsage, std::string> {
    mapped_ids.emplace_back(id);
    EXPECT_EQ(responses.size(), 1u);
    if (responses.at("quota") == json{{"plan", "unknown"}}) return std::unexpected(std::string("No usable plan."));
    additional::MappedUsage usage;
    usage.plan = responses.at("quota").at("plan").get<std::string>();
    usage.metrics.push_back(core::Metric{"Session", 12.5, 1'000, std::nullopt});
    usage.amounts.push_back(additional::Amount{"Credits", 3, std::nullopt, "credits"});
    usage.notice = "Mapped.";
    usage.warning = true;
    return usage;
  };

  auto reading = dispatch.read(local_spec("byteplus", "cli"));
  ASSERT_TRUE(reading) << reading.error().message;
  EXPECT_EQ(reading->id, "byteplus");
  EXPECT_EQ(reading->plan, "lite");
  EXPECT_EQ(reading->metrics, (std::vector<core::Metric>{{"Session", 12.5, 1'000, std::nullopt}}));
  EXPECT_EQ(reading->amounts.at(0).label, "Credits");
  EXPECT_EQ(reading->notice, "Mapped.");
  EXPECT_TRUE(reading->warning);
  EXPECT_FALSE(reading->cached);
  EXPECT_EQ(reading->fetched_at, k_local_now);
  EXPECT_EQ(mapped_ids, (std::vector<std::string>{"byteplus"}));

  EXPECT_EQ(dispatch.error(local_spec("qoder", "cli")), "Install Qoder.");
  // The job itself succeeds here; it is the mapping that refuses the plan.
  dispatch.cli.byteplus = [] { return std::expected<json, std::string>(json{{"plan", "unknown"}}); };
  EXPECT_EQ(dispatch.error(local_spec("byteplus", "cli")), "No usable plan.");

  // Exceptions must not leave the dispatcher. Both kinds turn into a fixed sentence naming the
  // provider, and the exception's own text, "broken", is not passed on.
  dispatch.cli.byteplus = []() -> std::expected<json, std::string> { throw std::bad_alloc(); };
  dispatch.cli.qoder = []() -> std::expected<json, std::string> { throw std::runtime_error("broken"); };
  EXPECT_EQ(dispatch.error(local_spec("byteplus", "cli")), "The BytePlus usage reader could not complete.");
  EXPECT_EQ(dispatch.error(local_spec("qoder", "cli")), "The Qoder usage reader could not complete.");

  // A job this build does not hold, or no mapping, is no reader at all.
  dispatch.cli.qoder = nullptr;
  EXPECT_EQ(dispatch.error(local_spec("qoder", "cli")), k_no_cli_reader);
  // The byteplus job set above still throws, so this result also shows that a missing mapping
  // takes precedence over the job's failure.
  dispatch.cli.map_usage = nullptr;
  EXPECT_EQ(dispatch.error(local_spec("byteplus", "cli")), k_no_cli_reader);
}

// Two jobs take both permits and block until the test releases them, which makes the limit visible
// without relying on how long a reader takes.
TEST(LocalDispatch, RunsAtMostTwoReadersAtOnce) {
  Dispatch dispatch;
  std::atomic<int> started{0};
  std::promise<void> release;
  // Shared, because both jobs wait on the same release and a plain future allows one consumer.
  std::shared_future<void> released = release.get_future().share();
  dispatch.cli.byteplus = [&]() -> std::expected<json, std::string> {
    ++started;
    released.wait();
    return std::unexpected(std::string("done"));
  };
  // Never needed for its result, but it has to be set: without a mapping the jobs would not start,
  // and the loop waiting for `started` would not end.
  dispatch.cli.map_usage = [](std::string_view, const UsageResponses&) -> std::expected<additional::MappedUsage, std::string> {
    return std::unexpected(std::string("unused"));
  };
  std::vector<std::future<std::string>> calls;
  for (int i = 0; i < 2; ++i) {
    // `std::launch::async` is required. A deferred call would run only at `get`, so `started`
    // would stay at 0.
    calls.push_back(std::async(std::launch::async, [&] { return dispatch.error(local_spec("byteplus", "cli")); }));
  }
  while (started.load() < 2) std::this_thread::yield();

  // A third reading of any local provider waits for a permit.
  auto third = std::async(std::launch::async, [&] { return dispatch.error(local_spec("XAL")); });
  // The third reading has no reader to run and would finish at once, so only a missing permit can
  // hold it back. This must stay an EXPECT: returning before `set_value` would leave the futures'
  // destructors waiting for jobs nobody releases.
  EXPECT_EQ(third.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(third.get(), k_no_local_reader);
  for (auto& call : calls) EXPECT_EQ(call.get(), "done");
  // Every permit came back.
  EXPECT_TRUE(dispatch.permits.try_acquire());
  EXPECT_TRUE(dispatch.permits.try_acquire());
  // A third permit would mean that some reading gave back more than it took.
  EXPECT_FALSE(dispatch.permits.try_acquire());
}

}  // namespace
}  // namespace tallyvane::local
