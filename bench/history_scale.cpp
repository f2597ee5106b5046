// The history at scale: read_usage_history on a generated corpus (history_corpus), cold (no extract
// files), warm after a restart (extract files, empty memory cache) and repeated (memory cache),
// against the time `cat` needs to read the same logs, with the peak resident memory. Every report
// is checked against the corpus's expected per-day totals.
//
//   history_corpus --out /tmp/tv-corpus
//   history_scale --corpus /tmp/tv-corpus [--threads N] [--work DIR] [--days 30|90|365] [--runs N]
//
// The page cache should be warm and the machine quiet; the figures include the load average.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "history/read_usage_history.hpp"
#include "history_profiles.hpp"

namespace {

using namespace tallyvane;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The corpus folder and its parsed expected.json, which gives the fixed "now" in Unix
// milliseconds, the zone offset, and the expected totals per provider and window. The scans, the
// log selection and the checks all read the same object, so they agree on the time.
struct Corpus {
  std::filesystem::path root;
  nlohmann::json expected;
};

// A file called just ".jsonl" ends with the suffix but has no name before it, so it is refused.
bool is_log_name(const std::string& name) {
  return name.ends_with(".jsonl.zst") || (name.ends_with(".jsonl") && name != ".jsonl");
}

// The logs a scan of `days` takes, and their bytes on disk.
std::vector<std::filesystem::path> logs_in_window(const Corpus& corpus, std::uint32_t days, std::uint64_t& bytes) {
  std::int64_t now = corpus.expected["now"].get<std::int64_t>();
  // The window is widened by one day: for 30 days the cutoff lies 31 x 86,400,000 = 2,678,400,000
  // ms before "now". The cast to 64 bits comes before the multiplication because that product
  // would already be close to the 32-bit limit, and 365 days would exceed it. The result is
  // converted to file_clock since last_write_time uses that clock and its epoch.
  auto cutoff = std::chrono::file_clock::from_sys(std::chrono::sys_time<std::chrono::milliseconds>(
      std::chrono::milliseconds(now - (static_cast<std::int64_t>(days) + 1) * 86'400'000)));
  std::vector<std::filesystem::path> files;
  bytes = 0;
  for (const char* root : {"claude/projects", "codex/sessions", "codex/archived_sessions"}) {
    // The three folders must exist, even if empty: this constructor throws when it cannot open its
    // root.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus.root / root)) {
      // Links are not followed by the scan either.
      if (entry.is_symlink() || !entry.is_regular_file() || !is_log_name(entry.path().filename().string())) continue;
      if (entry.last_write_time() < cutoff) continue;
      files.push_back(entry.path());
      // This is the stored size, so a .zst log counts with its compressed bytes, which is also
      // what cat reads.
      bytes += entry.file_size();
    }
  }
  return files;
}

// Gives the best of three timed runs after one untimed warm-up. The time includes starting the
// shell, xargs and cat, and the list file stays in the work folder.
double cat_ms(const std::vector<std::filesystem::path>& files, const std::filesystem::path& work) {
  std::filesystem::path list = work / "cat-list";
  {
    // The inner block closes the stream, and so flushes the list, before xargs opens it. Names end
    // in a zero byte, which cannot occur in a path, so spaces and newlines in names do no harm.
    std::ofstream out(list, std::ios::binary);
    for (const auto& f : files) out << f.native() << '\0';
  }
  std::string command = "xargs -0 -a '" + list.string() + "' cat > /dev/null";
  double best = 1e300;
  for (int i = 0; i < 4; ++i) {  // the first run warms the page cache
    auto start = Clock::now();
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "cat failed\n");
    if (i > 0) best = std::min(best, ms_since(start));
  }
  return best;
}

// Differences between a report and the corpus's expectation, printed; false when there are any.
bool check_report(const std::string& json, const nlohmann::json& expected, const char* what) {
  nlohmann::json report = nlohmann::json::parse(json);
  bool ok = true;
  // Reads ok before clearing it, so the heading is printed once, above the first difference, and
  // later differences are listed below it.
  auto fail = [&](const std::string& text) {
    if (ok) std::printf("  CHECK FAILED (%s):\n", what);
    ok = false;
    std::printf("    %s\n", text.c_str());
  };
  if (report["partial"].get<bool>()) fail("report is partial");
  if (!report["available"].get<bool>()) fail("report is not available");
  if (report["recordCount"] != expected["records"]) {
    fail("recordCount " + report["recordCount"].dump() + " expected " + expected["records"].dump());
  }
  const nlohmann::json& days = expected["days"];
  for (const nlohmann::json& day : report["days"]) {
    std::string date = day["date"].get<std::string>();
    // A reported day that the corpus does not know is compared with an empty object, so the
    // defaults below require its token counts to be zero.
    nlohmann::json want = days.contains(date) ? days[date] : nlohmann::json::object();
    for (const char* key : {"inputTokens", "cachedInputTokens", "cacheWriteTokens", "outputTokens", "totalTokens",
                            "unpricedTokens"}) {
      std::uint64_t expected_value = want.value(key, std::uint64_t{0});
      if (day[key].get<std::uint64_t>() != expected_value) {
        fail(date + " " + key + " " + day[key].dump() + " expected " + std::to_string(expected_value));
      }
    }
    std::uint64_t total = want.value("totalTokens", std::uint64_t{0});
    std::uint64_t unpriced = want.value("unpricedTokens", std::uint64_t{0});
    // With some priced tokens the cost must be a number close to the expected one. The tolerance
    // is relative from 1 dollar up and absolute below: 250 dollars allows 2.5e-7, 0.10 dollars
    // allows 1e-9. When all tokens are unpriced, the cost must be null, not zero. A day without
    // tokens has its cost left unchecked.
    if (total > unpriced) {
      double cost = want["cost"].get<double>();
      if (!day["estimatedCostUsd"].is_number() ||
          std::abs(day["estimatedCostUsd"].get<double>() - cost) > 1e-9 * std::max(1.0, cost)) {
        fail(date + " estimatedCostUsd " + day["estimatedCostUsd"].dump() + " expected " + std::to_string(cost));
      }
    } else if (total > 0 && !day["estimatedCostUsd"].is_null()) {
      fail(date + " wholly unpriced day has a cost");
    }
  }
  // The report's list becomes an object keyed by name, so the order of models does not matter,
  // while a missing model, an extra one or a different total makes the comparison fail.
  nlohmann::json models = nlohmann::json::object();
  for (const nlohmann::json& model : report["models"]) models[model["name"].get<std::string>()] = model["totalTokens"];
  if (models != expected["models"]) fail("models " + models.dump() + " expected " + expected["models"].dump());
  return ok;
}

// CPU time used by the process so far, so callers take the difference of two calls. 2 s and
// 500,000 us give 2000 + 500 = 2500 ms. With several scan threads the difference can exceed the
// elapsed time.
double cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

struct Run {
  double ms = 0;
  double cpu = 0;  // user and system time of all threads
  history::ScanTimings timings;
  bool ok = true;
};

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path corpus_dir;
  std::optional<std::filesystem::path> work_dir;
  unsigned threads = 8;
  std::uint32_t days = 365;
  int runs = 3;
  // Arguments are taken in pairs of name and value. A last name without a value and unknown names
  // are passed over silently.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view arg = argv[i];
    if (arg == "--corpus") corpus_dir = argv[i + 1];
    if (arg == "--work") work_dir = argv[i + 1];
    if (arg == "--threads") threads = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
    if (arg == "--days") days = static_cast<std::uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
    if (arg == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
  }
  if (corpus_dir.empty() || !std::filesystem::exists(corpus_dir / "expected.json")) {
    std::fprintf(stderr, "usage: history_scale --corpus DIR [--threads N] [--work DIR] [--days N] [--runs N]\n"
                         "  make the corpus first: history_corpus --out DIR\n");
    return 2;
  }
  Corpus corpus{corpus_dir, nlohmann::json::parse(std::ifstream(corpus_dir / "expected.json"))};
  // The default is a sibling of the corpus, /tmp/tv-corpus-work for /tmp/tv-corpus, so the extract
  // files stay out of the folders being scanned.
  std::filesystem::path work = work_dir.value_or(corpus_dir.parent_path() / (corpus_dir.filename().string() + "-work"));
  // The work folder is deleted with all its contents, so --work must name a folder that holds
  // nothing worth keeping.
  std::filesystem::remove_all(work);
  std::filesystem::create_directories(work);

  std::uint64_t bytes = 0;
  auto files = logs_in_window(corpus, days, bytes);
  // Runs before the scans, so its warm-up read also brings the logs into the page cache for the
  // first cold scan.
  double cat = cat_ms(files, work);

  history::HistorySettings settings;
  // The expected totals are per calendar day, so the scans need the corpus's own "now" and offset;
  // the real clock would move the window and the day borders.
  settings.time = bench::history_time(corpus.expected["now"].get<std::int64_t>(), corpus.expected["zone"].get<std::int32_t>());
  settings.scan.threads = threads;
  settings.report_lifetime = std::chrono::milliseconds(0);  // every call scans: the report cache is not measured
  history::ScanTimings last;
  // Captures last by reference, so last must outlive the services that use these settings. run
  // copies it right after each call, before another scan can overwrite it.
  settings.scan_observer = [&](core::CoreProvider, const history::ScanTimings& t) { last = t; };
  auto environment = bench::profile_environment((corpus_dir / "claude").string(), (corpus_dir / "codex").string());

  bool all_ok = true;
  auto run = [&](history::HistoryService& service, core::CoreProvider provider, std::uint32_t window) {
    Run r;
    auto start = Clock::now();
    double cpu_start = cpu_ms();
    auto result = history::read_usage_history(service, {provider, std::nullopt, window}, environment);
    // Both times are taken before the report is parsed and checked, so the cost of checking stays
    // out of the figures.
    r.ms = ms_since(start);
    r.cpu = cpu_ms() - cpu_start;
    r.timings = last;
    const char* name = provider == core::CoreProvider::claude ? "claude" : "codex";
    if (!result) {
      std::printf("  %s rejected: %s\n", name, result.error().value.text.c_str());
      r.ok = false;
    } else {
      // The window is looked up by its text, such as "365", so --days must be a window that
      // expected.json covers.
      r.ok = check_report(result->text, corpus.expected[name]["windows"][std::to_string(window)],
                          (std::string(name) + ", " + std::to_string(window) + " days").c_str());
    }
    all_ok = all_ok && r.ok;
    return r;
  };
  auto both = [&](history::HistoryService& service, std::uint32_t window, Run& claude, Run& codex) {
    claude = run(service, core::CoreProvider::claude, window);
    codex = run(service, core::CoreProvider::codex, window);
    return claude.ms + codex.ms;
  };

  double load[3] = {};
  getloadavg(load, 3);
  std::printf("corpus %s: %zu logs in the %u-day window, %.1f MiB on disk; %u scan threads; load %.2f %.2f %.2f\n",
              corpus_dir.c_str(), files.size(), days, static_cast<double>(bytes) / (1 << 20), threads, load[0],
              load[1], load[2]);
  std::printf("cat of the same logs to /dev/null: %.1f ms\n", cat);

  // Each run: a cold scan into an empty extract folder, a warm one by a fresh service (a restart),
  // then five from memory. The figures are the best of the runs, each phase on its own, since
  // other work on the machine only ever adds time.
  struct Best {
    double both = 1e300, claude = 1e300, codex = 1e300, cpu = 0;
    // The cpu figure belongs to the run with the best sum, while claude and codex keep their own
    // minimum. Runs of 100 + 60 and 90 + 80 ms give both 160, claude 90 and codex 60, so the two
    // parts can add up to less than both.
    void take(const Run& a, const Run& b) {
      if (a.ms + b.ms < both) {
        both = a.ms + b.ms;
        cpu = a.cpu + b.cpu;
      }
      claude = std::min(claude, a.ms);
      codex = std::min(codex, b.ms);
    }
  } cold, warm, repeated;
  Run claude, codex;
  history::ScanTimings cold_claude, repeated_claude;
  for (int r = 0; r < runs; ++r) {
    std::filesystem::remove_all(work / "extracts");
    std::filesystem::create_directories(work / "extracts");
    {
      history::HistoryService service(work / "extracts", settings);
      both(service, days, claude, codex);
      // Must come before take, which lowers cold.both to this run's sum; afterwards the comparison
      // could not be true.
      if (claude.ms + codex.ms < cold.both) cold_claude = claude.timings;
      cold.take(claude, codex);
    }
    // The first service is gone by now, and its memory cache with it. This one starts with the
    // extract folder the cold scan worked on, and its own first scan fills the memory for the
    // repeated ones.
    history::HistoryService restarted(work / "extracts", settings);
    both(restarted, days, claude, codex);
    warm.take(claude, codex);
    for (int i = 0; i < 5; ++i) {
      both(restarted, days, claude, codex);
      if (claude.ms + codex.ms < repeated.both) repeated_claude = claude.timings;
      repeated.take(claude, codex);
    }
    // The other windows are checked once, in the last round, and not timed: their results reach
    // all_ok but no Best.
    if (r + 1 == runs) {
      for (std::uint32_t window : history::k_report_windows) {
        if (window != days) both(restarted, window, claude, codex);
      }
    }
  }
  std::printf("best of %d runs; per scan: claude / codex; both: the two scans one after the other\n", runs);
  std::printf("cold scan (no extract files):     both %7.1f ms = %.2f x cat [goal <= 2 x]; claude %.1f, codex %.1f\n",
              cold.both, cold.both / cat, cold.claude, cold.codex);
  std::printf("    cpu %.1f ms; claude: walk %.1f, files %.1f, prune %.1f ms\n", cold.cpu, cold_claude.walk_ms,
              cold_claude.files_ms, cold_claude.prune_ms);
  std::printf("warm scan after a restart:        both %7.1f ms [goal <= 150 ms]; claude %.1f, codex %.1f; cpu %.1f ms\n",
              warm.both, warm.claude, warm.codex, warm.cpu);
  std::printf("repeated scan from memory:        both %7.1f ms [goal <= 50 ms]; claude %.1f, codex %.1f; cpu %.1f ms\n",
              repeated.both, repeated.claude, repeated.codex, repeated.cpu);
  std::printf("    claude: walk %.1f, files %.1f, prune %.1f, assemble %.1f ms\n", repeated_claude.walk_ms,
              repeated_claude.files_ms, repeated_claude.prune_ms, repeated_claude.finish_ms);

  // Linux gives ru_maxrss in KiB, so 204,800 prints as 200.0. The peak covers the whole process,
  // including the parsed expectations and the checks, but not the cat child processes.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak resident memory:                  %8.1f MB  [goal <= 150 MB]\n",
              static_cast<double>(usage.ru_maxrss) / 1024.0);
  getloadavg(load, 3);
  std::printf("load after the run %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  std::printf("reports %s the expected totals\n", all_ok ? "match" : "DO NOT match");
  // The exit status reflects the checks alone; a missed time or memory goal does not change it.
  return all_ok ? 0 : 1;
}
