// The read_usage_history command: its argument rules, the folder it scans, the report cache and
// the per-profile scan lock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "history/read_usage_history.hpp"
#include "history_fixture.hpp"
#include "support/fake_environment.hpp"
#include "support/temp_dir.hpp"

namespace tallyvane::history {
namespace {

using core::CoreProvider;
using testing::claude_message;
using testing::k_now_ms;
using testing::write_log;

// A steady clock the test moves by hand.
struct ManualSteady {
  // Shared, so that the clock function copied into the settings sees later moves, and atomic,
  // because some tests call the service from several threads.
  std::shared_ptr<std::atomic<std::int64_t>> ms = std::make_shared<std::atomic<std::int64_t>>(0);
  void advance(std::int64_t by) { *ms += by; }
};

// Gives each test its own home folder with a Claude profile holding one message of 10 input and 5
// output tokens, a steady clock that stands still until moved, and a count of the scans run. That
// count is how the tests tell a cached reply from a fresh one.
class ReadUsageHistoryTest : public ::testing::Test {
 protected:
  ReadUsageHistoryTest() {
    write_log(m_dir / "claude" / "projects" / "p" / "s.jsonl", claude_message("2026-03-15T08:00:00Z", "a", 10, 5));
    std::filesystem::create_directories(m_dir / "extracts");
  }

  HistorySettings settings() {
    HistorySettings s;
    s.time = testing::fixed_time();
    s.time.clock.steady = [ms = m_steady.ms] {
      return util::SteadyTime(std::chrono::milliseconds(ms->load()));
    };
    s.scan.threads = 2;
    // Captures the fixture, so a service built from these settings must not outlive it; the tests
    // keep theirs as locals.
    s.scan_observer = [this](CoreProvider, const ScanTimings&) { ++m_scans; };
    return s;
  }

  // The profile folder lies below HOME because profile folders outside the home folder are
  // rejected.
  platform::Environment environment() {
    return tallyvane::testing::fake_environment(
        {{"HOME", m_dir.path().string()}, {"CLAUDE_CONFIG_DIR", (m_dir / "claude").string()}});
  }

  platform::CommandResult call(HistoryService& service, HistoryRequest request) {
    return read_usage_history(service, request, environment());
  }

  tallyvane::testing::TempDir m_dir;
  ManualSteady m_steady;
  std::atomic<int> m_scans = 0;
};

TEST_F(ReadUsageHistoryTest, OnlyThirtyNinetyOrAYearAreAccepted) {
  HistoryService service(m_dir / "extracts", settings());
  for (std::uint32_t days : {0u, 29u, 60u, 366u}) {
    SCOPED_TRACE(days);
    // No home folder: a folder lookup would reject with another sentence.
    auto result = read_usage_history(service, {CoreProvider::claude, std::nullopt, days},
                                     tallyvane::testing::fake_environment({}));
    ASSERT_FALSE(result);
    // The error value is JSON text, so the sentence carries its own quotes.
    EXPECT_EQ(result.error().value.text, "\"Choose a 30, 90, or 365 day history window.\"");
  }
  // The window is checked before anything is read: no rejected call has started a scan.
  EXPECT_EQ(m_scans, 0);
  // A request without a window gets 30 days.
  for (auto [days, expected] : {std::pair{std::optional<std::uint32_t>{}, 30}, std::pair{std::optional<std::uint32_t>{90}, 90},
                                std::pair{std::optional<std::uint32_t>{365}, 365}}) {
    auto result = call(service, {CoreProvider::claude, std::nullopt, days});
    ASSERT_TRUE(result);
    nlohmann::json report = nlohmann::json::parse(result->text);
    EXPECT_EQ(report["periodDays"], expected);
    // The report has one entry for each day of the window, although only one day has a record.
    EXPECT_EQ(report["days"].size(), static_cast<std::size_t>(expected));
    EXPECT_EQ(report["recordCount"], 1);
  }
}

TEST_F(ReadUsageHistoryTest, RepliesWithTheReportText) {
  HistoryService service(m_dir / "extracts", settings());
  auto result = call(service, {CoreProvider::claude, std::nullopt, std::nullopt});
  ASSERT_TRUE(result);
  // The whole reply is compared as text, which also pins the order of the members and the form of
  // the numbers. A day without records has a null cost, not zero.
  std::string zero_day = R"(,"inputTokens":0,"cachedInputTokens":0,"cacheWriteTokens":0,"outputTokens":0,)"
                         R"("totalTokens":0,"unpricedTokens":0,"estimatedCostUsd":null})";
  // coverageStart is the day of the only record, not the first day of the window.
  std::string expected = R"({"rateTableDate":"2026-11-30","periodDays":30,"available":true,"partial":false,)"
                         R"("recordCount":1,"scannedAt":1773576000000,"today":"2026-03-15",)"
                         R"("coverageStart":"2026-03-15","days":[)";
  // Day 0 is 14 February and day 28 is 14 March, as February 2026 has 28 days. Today is the
  // thirtieth entry and is added below.
  for (int i = 0; i < 29; ++i) {
    util::CalendarDate date = util::civil_from_days(util::days_from_civil({2026, 2, 14}) + i);
    expected += fmt::format(R"({}{{"date":"{}"{})", i ? "," : "", util::format_date_text(date), zero_day);
  }
  // The cost fits rates of 3 USD per million input tokens and 15 USD per million output tokens: 10
  // * 0.000003 + 5 * 0.000015 = 0.000105.
  expected += R"(,{"date":"2026-03-15","inputTokens":10,"cachedInputTokens":0,"cacheWriteTokens":0,)"
              R"("outputTokens":5,"totalTokens":15,"unpricedTokens":0,"estimatedCostUsd":0.000105}],)"
              R"("models":[{"name":"claude-sonnet-4-5","totalTokens":15}]})";
  EXPECT_EQ(result->text, expected);
}

TEST_F(ReadUsageHistoryTest, CursorHasNoLogs) {
  HistoryService service(m_dir / "extracts", settings());
  // This folder is outside the home folder and would be rejected for another provider. The call
  // succeeds, so Cursor is answered before any folder check.
  auto result = call(service, {CoreProvider::cursor, std::string("/not/even/checked"), std::nullopt});
  ASSERT_TRUE(result);
  nlohmann::json report = nlohmann::json::parse(result->text);
  EXPECT_EQ(report["available"], false);
  EXPECT_EQ(report["partial"], false);
  EXPECT_EQ(report["recordCount"], 0);
  EXPECT_TRUE(report["coverageStart"].is_null());
  EXPECT_TRUE(report["models"].empty());
  // The days are still filled in with zeros, so the report keeps the same shape as one with logs.
  ASSERT_EQ(report["days"].size(), 30u);
  for (const nlohmann::json& day : report["days"]) {
    EXPECT_EQ(day["totalTokens"], 0);
    EXPECT_TRUE(day["estimatedCostUsd"].is_null());
  }
}

TEST_F(ReadUsageHistoryTest, AFolderThatFailsItsChecksRejectsWithTheCheckSentence) {
  HistoryService service(m_dir / "extracts", settings());
  auto relative = call(service, {CoreProvider::claude, std::string("relative/folder"), std::nullopt});
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().value.text, "\"Choose an absolute local profile directory under your home folder.\"");
  // With no HOME in the environment there is no default folder to look in, so the call fails
  // before a scan.
  auto no_home = read_usage_history(service, {CoreProvider::codex, std::nullopt, std::nullopt},
                                    tallyvane::testing::fake_environment({}));
  ASSERT_FALSE(no_home);
  EXPECT_EQ(no_home.error().value.text, "\"Your home directory could not be found.\"");
  EXPECT_EQ(m_scans, 0);
}

TEST_F(ReadUsageHistoryTest, AReportIsReusedForSixtySecondsPerProfileAndWindow) {
  HistoryService service(m_dir / "extracts", settings());
  auto first = call(service, {CoreProvider::claude, std::nullopt, std::nullopt});
  write_log(m_dir / "claude" / "projects" / "p" / "t.jsonl", claude_message("2026-03-15T09:00:00Z", "b", 1, 1));
  m_steady.advance(10'000);
  // An absent window and an explicit 30 share one cached report, so the default is filled in
  // before the cache is asked.
  auto again = call(service, {CoreProvider::claude, std::nullopt, 30});
  EXPECT_EQ(again->text, first->text);  // logs changed meanwhile: still the cached report
  EXPECT_EQ(m_scans, 1);

  // Another window has its own cache entry, so this call scans and sees both logs.
  auto other_window = call(service, {CoreProvider::claude, std::nullopt, 90});
  EXPECT_EQ(m_scans, 2);
  EXPECT_EQ(nlohmann::json::parse(other_window->text)["recordCount"], 2);

  // 10 s + 50 s puts the first report at an age of exactly 60 s, which already counts as expired.
  m_steady.advance(50'000);  // 60 s after the first scan
  auto later = call(service, {CoreProvider::claude, std::nullopt, 30});
  EXPECT_EQ(m_scans, 3);
  EXPECT_EQ(nlohmann::json::parse(later->text)["recordCount"], 2);
}

TEST_F(ReadUsageHistoryTest, TheCacheIsEmptiedWhenSixteenLiveReportsWouldRemain) {
  // Works on the cache alone, so the service needs no extract folder and no scan runs.
  HistoryService service(std::nullopt, settings());
  for (int i = 0; i < 15; ++i) service.cache_report(fmt::format("k{}", i), "{}");
  // The sixteenth report still fits beside the fifteen before it.
  service.cache_report("k15", "{}");
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(service.cached_report(fmt::format("k{}", i))) << i;
  // The seventeenth finds sixteen live reports. All of them go, not just the oldest, and only the
  // new one remains.
  service.cache_report("k16", "{}");
  EXPECT_FALSE(service.cached_report("k0"));
  EXPECT_FALSE(service.cached_report("k15"));
  EXPECT_TRUE(service.cached_report("k16"));

  // Expired reports leave first and do not count.
  m_steady.advance(60'000);
  for (int i = 0; i < 16; ++i) service.cache_report(fmt::format("n{}", i), "{}");
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(service.cached_report(fmt::format("n{}", i))) << i;
  EXPECT_FALSE(service.cached_report("k16"));
}

TEST_F(ReadUsageHistoryTest, ConcurrentCallsForOneProfileRunOneScan) {
  HistorySettings s = settings();
  std::atomic<bool> first_scan = true;
  s.scan_observer = [&](CoreProvider, const ScanTimings&) {
    ++m_scans;
    // Hold the first scan open until the other call is surely waiting for it.
    if (first_scan.exchange(false)) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  };
  HistoryService service(m_dir / "extracts", s);
  std::vector<std::string> replies(2);
  std::jthread a([&] { replies[0] = call(service, {CoreProvider::claude, std::nullopt, std::nullopt})->text; });
  // Gives the first call a head start, so that the second one arrives during the 200 ms in which
  // the first scan is held open.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::jthread b([&] { replies[1] = call(service, {CoreProvider::claude, std::nullopt, std::nullopt})->text; });
  // Both threads must be finished before the replies are read; a std::jthread left alone would
  // join only at the end of the scope, after the checks.
  a.join();
  b.join();
  // The second call was answered with the report of the first one's scan instead of starting its
  // own.
  EXPECT_EQ(m_scans, 1);
  EXPECT_EQ(replies[0], replies[1]);
}

TEST_F(ReadUsageHistoryTest, AnotherWindowWaitsForTheRunningScanOfItsProfile) {
  HistorySettings s = settings();
  std::atomic<int> running = 0;
  // The highest number of scan observers seen running at the same moment.
  std::atomic<int> most = 0;
  s.scan_observer = [&](CoreProvider, const ScanTimings&) {
    int now = ++running;
    most = std::max(most.load(), now);
    // Keeps each scan open long enough that two scans running side by side would overlap here and
    // raise `most` to 2.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    --running;
    ++m_scans;
  };
  HistoryService service(m_dir / "extracts", s);
  std::jthread a([&] { call(service, {CoreProvider::claude, std::nullopt, 30}); });
  std::jthread b([&] { call(service, {CoreProvider::claude, std::nullopt, 90}); });
  a.join();
  b.join();
  // The two windows cannot share a report, so both calls scan, but one after the other: the lock
  // belongs to the profile and not to the window.
  EXPECT_EQ(m_scans, 2);
  EXPECT_EQ(most, 1);
}

}  // namespace
}  // namespace tallyvane::history
