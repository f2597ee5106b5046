// The history scan over real log trees: de-duplication across files, the window and its local
// dates, coverage and cost rules, budgets, pruning, and the parallel form against the one-by-one
// order on a generated corpus.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../../bench/history_corpus.hpp"
#include "history/history_scan.hpp"
#include "history/read_usage_history.hpp"
#include "history_fixture.hpp"
#include "support/temp_dir.hpp"

namespace tallyvane::history {
namespace {

using core::CoreProvider;
using testing::claude_message;
using testing::codex_token_count;
using testing::codex_turn;
using testing::fixed_time;
using testing::k_now_ms;
using testing::write_log;

// Writes small log trees, scans them and checks the resulting report, mostly through its JSON
// form. The scan reads the logs through an ExtractStore, merges copies of the same event, and sums
// the rows by local date and model within a window of days that ends today. This date matches the
// fixed clock; tests that use run_history_scan_job let the store's clock decide the day instead.
// The budget and corpus tests compare whole reports between thread counts and between cold and
// warm stores. The last two tests prune a folder of extract files without any scan.
constexpr util::CalendarDate k_today{2026, 3, 15};

// Gives each test its own directory and one store that lasts for the whole test, so a second scan
// in the same test may reuse extracts of the first.
class HistoryScanTest : public ::testing::Test {
 protected:
  nlohmann::json scan(CoreProvider provider, const std::vector<std::filesystem::path>& roots, std::uint32_t days = 30,
                      const ScanOptions& options = {}) {
    // Goes through the JSON text and back, so the member names and number forms that readers of
    // the report see are covered too.
    return nlohmann::json::parse(
        history_report_json(scan_usage_history(provider, roots, k_today, days, m_store, options)));
  }

  // Returns a reference into the report, which therefore has to outlive it. A missing date throws,
  // so the test fails there and does not compare against a null value.
  static const nlohmann::json& day(const nlohmann::json& report, std::string_view date) {
    for (const nlohmann::json& d : report["days"]) {
      if (d["date"] == date) return d;
    }
    throw std::runtime_error("no such day");
  }

  tallyvane::testing::TempDir m_dir;
  // Must stay below m_dir: members are initialised in the order of their declaration, and the
  // store's path is built from the directory.
  ExtractStore m_store{m_dir / "extracts", fixed_time()};
};

TEST_F(HistoryScanTest, ACodexEventInALiveAndAnArchivedCopyCountsOnceFromTheNewerFile) {
  // The token counts are running totals. The day's result is thus the last count, 3000 + 300 =
  // 3300, and neither the sum of both events nor twice that for the two copies.
  std::string events = codex_token_count("2026-03-14T08:00:00Z", 1000, 400, 100) +
                       codex_token_count("2026-03-14T09:00:00Z", 3000, 1000, 300);
  // The two copies name different models, so the model in the report tells which copy was counted.
  // This one is an hour older than the archived copy.
  write_log(m_dir / "sessions" / "2026" / "03" / "14" / "rollout.jsonl", codex_turn("gpt-5.2") + events,
            k_now_ms - 7'200'000);
  write_log(m_dir / "archived_sessions" / "rollout.jsonl", codex_turn("gpt-5.4") + events, k_now_ms - 3'600'000);
  nlohmann::json report = scan(CoreProvider::codex, {m_dir / "sessions", m_dir / "archived_sessions"});
  EXPECT_EQ(report["recordCount"], 2);
  EXPECT_EQ(report["partial"], false);
  EXPECT_EQ(day(report, "2026-03-14")["totalTokens"], 3300);
  EXPECT_EQ(report["models"], nlohmann::json::parse(R"([{"name":"gpt-5.4","totalTokens":3300}])"));
}

TEST_F(HistoryScanTest, AClaudeMessageInTwoFilesTakesTheLargerTotalsAndTheFirstCopysDateAndModel) {
  // The newer file comes first and fixes date and model, but its message has no output yet. The
  // older file brings the 50 output tokens and the fast flag.
  write_log(m_dir / "projects" / "p" / "newer.jsonl",
            claude_message("2026-03-14T08:00:00Z", "msg_1", 100, 0, "claude-opus-4-8"), k_now_ms - 1'000);
  write_log(m_dir / "projects" / "p" / "older.jsonl",
            claude_message("2026-03-13T08:00:00Z", "msg_1", 100, 50, "claude-sonnet-4-5", R"(,"speed":"fast")"),
            k_now_ms - 2'000);
  nlohmann::json report = scan(CoreProvider::claude, {m_dir / "projects"});
  EXPECT_EQ(report["recordCount"], 1);
  // The older copy's own date receives nothing, so the message has not been split over two days.
  EXPECT_EQ(day(report, "2026-03-13")["totalTokens"], 0);
  const nlohmann::json& counted = day(report, "2026-03-14");
  EXPECT_EQ(counted["inputTokens"], 100);
  EXPECT_EQ(counted["outputTokens"], 50);
  // opus-4-8 in fast mode: twice (100 x 5 + 50 x 25) / 1,000,000.
  EXPECT_DOUBLE_EQ(counted["estimatedCostUsd"].get<double>(), 0.0035);
  // 100 input and 50 output tokens, all credited to the first copy's model.
  EXPECT_EQ(report["models"], nlohmann::json::parse(R"([{"name":"claude-opus-4-8","totalTokens":150}])"));
}

TEST_F(HistoryScanTest, AProfileWithoutLogFoldersGivesAnEmptyReport) {
  HistoryReport report = scan_usage_history(CoreProvider::codex, {m_dir / "sessions", m_dir / "archived_sessions"},
                                            k_today, 30, m_store);
  // Missing folders make the report unavailable but not partial: nothing was there to be read, so
  // nothing was lost.
  EXPECT_FALSE(report.available);
  EXPECT_FALSE(report.partial);
  EXPECT_EQ(report.record_count, 0u);
  EXPECT_FALSE(report.coverage_start);
  EXPECT_TRUE(report.models.empty());
  // The window is complete even without data. February 14 to 28 gives 15 days and March 1 to 15
  // another 15, both ends included.
  ASSERT_EQ(report.days.size(), 30u);
  EXPECT_EQ(report.days.front().date, (util::CalendarDate{2026, 2, 14}));
  EXPECT_EQ(report.days.back().date, k_today);
  for (const HistoryDay& d : report.days) {
    EXPECT_EQ(d.total_tokens, 0u);
    EXPECT_FALSE(d.estimated_cost_usd);
  }
  EXPECT_EQ(report.scanned_at, k_now_ms);

  // One of the two roots is enough to make the history available, even while it is empty.
  std::filesystem::create_directories(m_dir / "archived_sessions");
  EXPECT_TRUE(scan_usage_history(CoreProvider::codex, {m_dir / "sessions", m_dir / "archived_sessions"}, k_today, 30,
                                 m_store)
                  .available);
}

TEST_F(HistoryScanTest, RowsOutsideTheWindowAreLeftOutEvenFromARecentFile) {
  // The file was modified an hour ago, so it cannot be skipped by its age. The row of February 13,
  // one day before the window, has to be dropped by its own date.
  write_log(m_dir / "projects" / "p" / "s.jsonl",
            claude_message("2026-02-13T08:00:00Z", "before", 10, 10) +
                claude_message("2026-02-14T08:00:00Z", "first-day", 10, 20));
  nlohmann::json report = scan(CoreProvider::claude, {m_dir / "projects"});
  EXPECT_EQ(report["recordCount"], 1);
  EXPECT_EQ(report["days"].front()["date"], "2026-02-14");
  EXPECT_EQ(report["days"].front()["totalTokens"], 30);
  // Coverage starts at the first counted row, and leaving out older rows does not make the report
  // partial.
  EXPECT_EQ(report["coverageStart"], "2026-02-14");
  EXPECT_EQ(report["partial"], false);
}

TEST_F(HistoryScanTest, CostsAreNullBeforeCoverageAndOnWhollyUnpricedDays) {
  // One day for each cost rule: the 10th lies before coverage, the 11th has just an unpriced
  // model, the 12th is fully priced, the 13th is empty but covered, and the 15th is mixed.
  write_log(m_dir / "projects" / "p" / "s.jsonl",
            claude_message("2026-03-11T08:00:00Z", "u1", 100, 0, "mystery-model") +
                claude_message("2026-03-12T08:00:00Z", "p1", 1'000'000, 0, "claude-sonnet-4-5") +
                claude_message("2026-03-15T08:00:00Z", "p2", 1'000'000, 0, "claude-sonnet-4-5") +
                claude_message("2026-03-15T09:00:00Z", "u2", 200, 0, "another-model") +
                claude_message("2026-03-15T10:00:00Z", "u3", 300, 0, "mystery-model"));
  HistoryReport report = scan_usage_history(CoreProvider::claude, {m_dir / "projects"}, k_today, 30, m_store);
  ASSERT_TRUE(report.coverage_start);
  EXPECT_EQ(*report.coverage_start, (util::CalendarDate{2026, 3, 11}));
  // Searches the text and not parsed values, because the order of members, a whole cost written as
  // 3 and the absence of unpricedModels matter here.
  std::string json = history_report_json(report);
  // Before coverage the cost is null, not 0: nothing is known about that day. The brace right
  // after it shows that unpricedModels is left out when there is nothing to list.
  EXPECT_NE(json.find(R"({"date":"2026-03-10","inputTokens":0,"cachedInputTokens":0,"cacheWriteTokens":0,)"
                      R"("outputTokens":0,"totalTokens":0,"unpricedTokens":0,"estimatedCostUsd":null})"),
            std::string::npos);
  // Here tokens were counted but none could be priced, so the cost stays null and the model is
  // listed with its 100 tokens.
  EXPECT_NE(json.find(R"({"date":"2026-03-11","inputTokens":100,"cachedInputTokens":0,"cacheWriteTokens":0,)"
                      R"("outputTokens":0,"totalTokens":100,"unpricedTokens":100,"estimatedCostUsd":null,)"
                      R"("unpricedModels":{"mystery-model":100}})"),
            std::string::npos);
  EXPECT_NE(json.find(R"({"date":"2026-03-12","inputTokens":1000000,"cachedInputTokens":0,"cacheWriteTokens":0,)"
                      R"("outputTokens":0,"totalTokens":1000000,"unpricedTokens":0,"estimatedCostUsd":3})"),
            std::string::npos);
  // Inside coverage a day without usage is known to have cost nothing, hence 0 and not null.
  EXPECT_NE(json.find(R"({"date":"2026-03-13","inputTokens":0,"cachedInputTokens":0,"cacheWriteTokens":0,)"
                      R"("outputTokens":0,"totalTokens":0,"unpricedTokens":0,"estimatedCostUsd":0})"),
            std::string::npos);
  // 1,000,000 + 200 + 300 = 1,000,500 tokens. The cost covers the priced million alone, and the
  // 500 others are reported beside it.
  EXPECT_NE(json.find(R"("totalTokens":1000500,"unpricedTokens":500,"estimatedCostUsd":3,)"
                      R"("unpricedModels":{"another-model":200,"mystery-model":300}})"),
            std::string::npos);
  // Models are summed over the whole window and sorted by total, largest first: mystery-model has
  // 100 from the 11th and 300 from the 15th.
  EXPECT_NE(json.find(R"("models":[{"name":"claude-sonnet-4-5","totalTokens":2000000},)"
                      R"({"name":"mystery-model","totalTokens":400},{"name":"another-model","totalTokens":200}])"),
            std::string::npos);
}

TEST_F(HistoryScanTest, ModelsWithEqualTotalsAreOrderedByName) {
  // Distinct ids keep the three messages from being merged. Names compare by character code, so
  // the capital B comes before the small a.
  write_log(m_dir / "projects" / "p" / "s.jsonl",
            claude_message("2026-03-15T08:00:00Z", "1", 10, 0, "b") + claude_message("2026-03-15T08:00:01Z", "2", 10, 0, "a") +
                claude_message("2026-03-15T08:00:02Z", "3", 10, 0, "B"));
  nlohmann::json report = scan(CoreProvider::claude, {m_dir / "projects"});
  EXPECT_EQ(report["models"], nlohmann::json::parse(R"([{"name":"B","totalTokens":10},{"name":"a","totalTokens":10},)"
                                                    R"({"name":"b","totalTokens":10}])"));
}

TEST_F(HistoryScanTest, LocalDatesFollowTheOffsetInForceAtEachRow) {
  // +01:00 until 2026-03-29T01:00:00Z, +02:00 after it; "now" is 2026-04-02T12:00:00Z.
  constexpr std::int64_t k_switch = 1'774'746'000;
  HistoryTime time;
  time.clock.unix_ms = [] { return std::int64_t{1'775'131'200'000}; };
  // The function takes seconds, while the clock above returns milliseconds.
  time.utc_offset_at = [](std::int64_t seconds) { return seconds < k_switch ? 3600 : 7200; };
  // A store with its own time source, as the fixture's store keeps the fixed clock and offset.
  ExtractStore store(m_dir / "extracts", time);
  // The counts are powers of two, so each day's sum shows exactly which messages landed there. The
  // one at 22:30Z on March 3 is 23:30 local time, still before the window; an hour later it is
  // 00:30 on March 4, the first day.
  write_log(m_dir / "projects" / "p" / "s.jsonl",
            claude_message("2026-03-03T22:30:00Z", "before-window", 1, 0) +
                claude_message("2026-03-03T23:30:00Z", "first-day", 2, 0) +
                claude_message("2026-03-28T23:30:00Z", "after-midnight-winter", 4, 0) +
                claude_message("2026-03-29T21:30:00Z", "before-midnight-summer", 8, 0) +
                claude_message("2026-03-29T22:30:00Z", "after-midnight-summer", 16, 0),
            1'775'131'200'000 - 60'000);
  // Takes the profile folder and finds the logs below it; the last day of the window comes from
  // the store's clock at its own offset.
  HistoryReport report = run_history_scan_job(CoreProvider::claude, m_dir.path(), 30, store, {});
  EXPECT_EQ(report.today, (util::CalendarDate{2026, 4, 2}));
  ASSERT_EQ(report.days.size(), 30u);
  // March 29 has 23 hours here. Stepping back by 24 hours at a time could skip or repeat a date
  // around it, so each neighbouring pair is checked.
  for (std::size_t i = 1; i < report.days.size(); ++i) {
    EXPECT_EQ(util::days_from_civil(report.days[i].date), util::days_from_civil(report.days[i - 1].date) + 1);
  }
  auto tokens_on = [&](util::CalendarDate date) {
    for (const HistoryDay& d : report.days) {
      if (d.date == date) return d.total_tokens;
    }
    // No expected sum is 999, so a date missing from the report cannot pass as a day without
    // tokens.
    return std::uint64_t{999};
  };
  EXPECT_EQ(report.days.front().date, (util::CalendarDate{2026, 3, 4}));
  EXPECT_EQ(tokens_on({2026, 3, 4}), 2u);
  EXPECT_EQ(tokens_on({2026, 3, 28}), 0u);
  // 23:30Z on the 28th at +01:00 and 21:30Z on the 29th at +02:00 both fall on March 29: 4 + 8.
  // With +01:00 throughout, the 16 would land here too.
  EXPECT_EQ(tokens_on({2026, 3, 29}), 12u);
  EXPECT_EQ(tokens_on({2026, 3, 30}), 16u);
  EXPECT_EQ(report.record_count, 4u);
}

TEST_F(HistoryScanTest, BoundsAndUnusableRowsMakeTheReportPartial) {
  struct Case {
    const char* name;
    std::string text;
    std::uint64_t records;
  };
  // The first message of the case fits and is counted; the second would bring the day to 2^53, so
  // it is left out and the report is marked partial.
  const std::uint64_t half = 4'503'599'627'370'496;  // 2^52: two of them pass 2^53 - 1
  const Case cases[] = {
      {"message without id",
       testing::claude_line("2026-03-15T08:00:00Z", R"("model":"m",)" + testing::claude_usage(10, 5)) +
           claude_message("2026-03-15T09:00:00Z", "b", 1, 1),
       1},
      {"day total past 2^53 - 1",
       claude_message("2026-03-15T08:00:00Z", "a", half, 0) + claude_message("2026-03-15T09:00:00Z", "b", half, 0), 1},
      {"unusable line (cost state)", testing::claude_line("2026-03-15T08:00:00Z", R"("id":"x")", "cost-state"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(m_dir / "projects");
    // Every case writes the same path with the same modification time, and the store is shared.
    // The texts must therefore differ in length, or an extract kept from the previous case could
    // answer for this one.
    write_log(m_dir / "projects" / "p" / "s.jsonl", c.text);
    nlohmann::json report = scan(CoreProvider::claude, {m_dir / "projects"});
    EXPECT_EQ(report["partial"], true);
    EXPECT_EQ(report["recordCount"], c.records);
  }
}

TEST_F(HistoryScanTest, ALogOverTheSourceBudgetIsSkippedAndSmallerOnesStillFit) {
  // The blank lines add 400 bytes but no rows, which makes this file too large for the budget set
  // below.
  std::string big = claude_message("2026-03-15T08:00:00Z", "big", 10, 0) + std::string(400, '\n');
  std::string small = claude_message("2026-03-15T07:00:00Z", "small", 20, 0);
  // The larger log is the newer one and is considered first, so the small one is counted only if
  // the scan goes on after skipping it.
  write_log(m_dir / "projects" / "p" / "big.jsonl", big, k_now_ms - 1'000);
  write_log(m_dir / "projects" / "p" / "small.jsonl", small, k_now_ms - 2'000);
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    ScanOptions options;
    options.threads = threads;
    // Room for the small log and ten bytes more, which the padded log exceeds by far.
    options.source_budget = small.size() + 10;
    nlohmann::json report = scan(CoreProvider::claude, {m_dir / "projects"}, 30, options);
    EXPECT_EQ(report["partial"], true);
    EXPECT_EQ(report["recordCount"], 1);
    EXPECT_EQ(day(report, "2026-03-15")["totalTokens"], 20);
  }
}

// Logs of several kinds for the budget and the parallel form: plain and compressed, some copies.
void write_mixed_logs(const std::filesystem::path& root) {
  // Files 0 and 10 get identical text, as do 1 and 11: the seconds use i % 10 and the model
  // depends on whether i is even. Copies thus occur inside one root as well as between the two.
  for (int i = 0; i < 12; ++i) {
    std::string text = codex_turn(i % 2 ? "gpt-5.4" : "gpt-5.2");
    // The counts are running totals that grow with e, while the dates cycle through March 10 to
    // 14, so the events are not in order of time.
    for (int e = 1; e <= 40; ++e) {
      text += codex_token_count("2026-03-1" + std::to_string(e % 5) + "T08:" + std::to_string(10 + e) + ":0" +
                                    std::to_string(i % 10) + "Z",
                                static_cast<std::uint64_t>(e) * 1000, static_cast<std::uint64_t>(e) * 100,
                                static_cast<std::uint64_t>(e) * 10);
    }
    std::string name = "rollout-" + std::to_string(i) + ".jsonl";
    if (i % 3 == 0) {
      // Splits at byte 3000 without regard to line ends, so a line may continue in the next zstd
      // frame.
      write_log(root / "sessions" / (name + ".zst"), testing::zstd_frames({text.substr(0, 3000), text.substr(3000)}),
                k_now_ms - 1'000 * i);
    } else {
      write_log(root / "sessions" / name, text, k_now_ms - 1'000 * i);
    }
    // Files 1, 5 and 9 get an archived copy. Being half a second older, it sorts between file i
    // and file i + 1, so no two logs share a time. File 9 is compressed in sessions and plain
    // here.
    if (i % 4 == 1) write_log(root / "archived_sessions" / name, text, k_now_ms - 1'000 * i - 500);
  }
}

// Which logs still fit a limited budget depends on the order of charging. Threads may finish in
// any order, but the report has to be the one a single thread gives.
TEST_F(HistoryScanTest, TheReadBudgetIsChargedInTheOneByOneOrder) {
  write_mixed_logs(m_dir.path());
  std::vector<std::filesystem::path> roots = {m_dir / "sessions", m_dir / "archived_sessions"};
  // Nothing at all, two amounts that run out on the way, and one that covers everything.
  for (std::uint64_t budget : {std::uint64_t{0}, std::uint64_t{20'000}, std::uint64_t{70'000}, std::uint64_t{1} << 40}) {
    SCOPED_TRACE(budget);
    // Per thread count: a cold scan, then one that reuses what the first could keep and reads more.
    std::vector<std::vector<std::string>> reports;
    for (unsigned threads : {1u, 3u, 8u}) {
      // A new folder for each thread count, so each starts cold and cannot profit from the
      // extracts of another.
      tallyvane::testing::TempDir extracts;
      ExtractStore store(extracts.path(), fixed_time());
      ScanOptions options;
      options.threads = threads;
      options.read_budget = budget;
      reports.emplace_back();
      for (int run = 0; run < 2; ++run) {
        reports.back().push_back(
            history_report_json(scan_usage_history(CoreProvider::codex, roots, k_today, 30, store, options)));
      }
    }
    // Compares both runs of each thread count, as exact text, with the two runs of the single
    // thread.
    for (const auto& runs : reports) EXPECT_EQ(runs, reports.front());
    // Looks at the cold run only. The second may get further with the same budget, since it reuses
    // kept extracts.
    EXPECT_EQ(nlohmann::json::parse(reports.front().front())["partial"], budget < (std::uint64_t{1} << 40));
  }
}

TEST(HistoryScanCorpus, ParallelScansGiveTheReportOfTheOneByOneOrder) {
  tallyvane::testing::TempDir dir;
  bench::corpus::Options options;
  // About 6 MiB of Claude and 4 MiB of Codex logs, in files of up to 2 MiB with a median of 30
  // KiB.
  options.claude_bytes = 6 << 20;
  options.codex_bytes = 4 << 20;
  options.median_file_bytes = 30 * 1024;
  options.max_file_bytes = 2 << 20;
  options.now_ms = k_now_ms;
  bench::corpus::generate(options, dir / "corpus");
  // The generator writes down its own totals, so the reports are checked against something besides
  // each other.
  nlohmann::json expected = nlohmann::json::parse(std::ifstream(dir / "corpus" / "expected.json"));

  for (auto [provider, name] : {std::pair{CoreProvider::claude, "claude"}, std::pair{CoreProvider::codex, "codex"}}) {
    SCOPED_TRACE(name);
    std::optional<std::filesystem::path> profile = dir / "corpus" / name;
    for (std::uint32_t days : {30u, 365u}) {
      SCOPED_TRACE(days);
      std::vector<std::string> reports;
      for (unsigned threads : {1u, 2u, 8u}) {
        // The provider is not part of this name, so both share the folder. Their extracts stay
        // apart because provider and log path go into each file name.
        std::filesystem::path extracts = dir / ("extracts-" + std::to_string(threads) + "-" + std::to_string(days));
        std::filesystem::create_directories(extracts);
        ScanOptions scan_options;
        scan_options.threads = threads;
        {
          ExtractStore store(extracts, fixed_time());
          reports.push_back(history_report_json(run_history_scan_job(provider, profile, days, store, scan_options)));
          // The second scan with the same store can answer from memory; the restarted store below
          // has to begin from the extract files. With three thread counts this gives nine reports
          // to compare.
          reports.push_back(history_report_json(run_history_scan_job(provider, profile, days, store, scan_options)));
        }
        ExtractStore restarted(extracts, fixed_time());
        reports.push_back(history_report_json(run_history_scan_job(provider, profile, days, restarted, scan_options)));
      }
      for (const std::string& report : reports) EXPECT_EQ(report, reports.front());

      nlohmann::json report = nlohmann::json::parse(reports.front());
      const nlohmann::json& want = expected[name]["windows"][std::to_string(days)];
      EXPECT_EQ(report["partial"], false);
      EXPECT_EQ(report["recordCount"], want["records"]);
      for (const nlohmann::json& d : report["days"]) {
        std::string date = d["date"];
        // The expected data may lack a date that the report lists, as the report has an entry for
        // each day of the window. Such a day must total 0.
        std::uint64_t total = want["days"].contains(date) ? want["days"][date]["totalTokens"].get<std::uint64_t>() : 0;
        EXPECT_EQ(d["totalTokens"], total) << date;
      }
    }
  }
}

// Each file is 1 KiB, about 10 MiB together, so the limit on the number of files acts and the one
// on bytes does not.
TEST(ExtractPrune, DeletesTheOldestUntilTenThousandFilesRemain) {
  tallyvane::testing::TempDir dir;
  std::string kib(1024, 'x');
  auto name = [](int i) {
    // 64 hexadecimal digits and the terminating zero.
    char digest[65];
    std::snprintf(digest, sizeof digest, "%064x", i);
    return std::string(digest) + ".json";
  };
  // 10,001 files, each a millisecond newer than the one before, so a lower number means older.
  for (int i = 0; i <= 10'000; ++i) write_log(dir / name(i), kib, k_now_ms - 100'000 + i);
  // This file and notes.json are dated 1970, older than all extracts. They would be the first to
  // go if their names counted.
  write_log(dir / (std::string(64, 'a') + ".tmp-1"), kib, 0);
  write_log(dir / "notes.json", kib, 0);
  write_log(dir / (std::string(64, 'A') + ".json"), kib, 1);  // upper-case digits count as ours
  // With the upper-case name 10,002 files count, so two must go: that one, dated 1 ms after the
  // epoch, and then number 0. Number 1 is the oldest to stay.
  prune_extract_folder(dir.path());
  EXPECT_FALSE(std::filesystem::exists(dir / (std::string(64, 'A') + ".json")));
  EXPECT_FALSE(std::filesystem::exists(dir / name(0)));
  EXPECT_TRUE(std::filesystem::exists(dir / name(1)));
  EXPECT_TRUE(std::filesystem::exists(dir / (std::string(64, 'a') + ".tmp-1")));
  EXPECT_TRUE(std::filesystem::exists(dir / "notes.json"));
}

TEST(ExtractPrune, DeletesTheOldestUntil256MebibytesRemain) {
  tallyvane::testing::TempDir dir;
  std::vector<std::filesystem::path> files;
  for (int i = 0; i < 100; ++i) {
    char digest[65];
    std::snprintf(digest, sizeof digest, "%064x", i);
    auto path = dir / (std::string(digest) + ".json");
    // Sparse files: the sizes count, the disk stays empty.
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // Sets the size to 3 MiB without writing data; a hundred such files make 300 MiB.
    ASSERT_EQ(::ftruncate(fd, 3 << 20), 0);
    ::close(fd);
    // Has to come after ftruncate, which sets the modification time itself.
    testing::set_modified_ms(path, k_now_ms - 100'000 + i);
    files.push_back(path);
  }
  std::filesystem::create_directory(dir / (std::string(64, 'd') + ".json"));  // a folder is never touched
  prune_extract_folder(dir.path());
  // 86 files would be 258 MiB, still over the limit, while 85 are 255 MiB. The 15 oldest therefore
  // go.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(std::filesystem::exists(files[i]), i >= 15) << i;  // 85 x 3 MiB remain
  EXPECT_TRUE(std::filesystem::exists(dir / (std::string(64, 'd') + ".json")));
}

}  // namespace
}  // namespace tallyvane::history
