// Runs read_usage_history, as the page calls it, on a profile folder and prints the HistoryReport
// JSON, so the report can be compared with other tools that read the same logs.
//
//   history_report --provider claude|codex|cursor [--profile DIR | --config-dir DIR] [--days 30|90|365]
//                  [--extract-folder DIR] [--threads N] [--now-ms MS] [--utc-offset SECONDS] [--timings]
//                  [--repeat N]
//
// --profile points the provider's default folder (CLAUDE_CONFIG_DIR, CODEX_HOME) at DIR;
// --config-dir passes DIR as the command's configDirectory, with its checks (inside the home folder).
// Without --extract-folder no extract files are read or written. --timings prints where the scan
// spent its time on standard error. --repeat runs the command N times in one process, each time
// with a scan (the report cache is off), to time scans from the memory cache.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "history/read_usage_history.hpp"
#include "history_profiles.hpp"

namespace {

using namespace tallyvane;

int usage() {
  std::fprintf(stderr,
               "usage: history_report --provider claude|codex|cursor [--profile DIR | --config-dir DIR]\n"
               "                      [--days N] [--extract-folder DIR] [--threads N] [--now-ms MS]\n"
               "                      [--utc-offset SECONDS] [--timings] [--repeat N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<core::CoreProvider> provider;
  std::optional<std::string> profile;
  history::HistoryRequest request;
  std::optional<std::filesystem::path> extract_folder;
  std::optional<std::int64_t> now_ms;
  std::optional<std::int32_t> utc_offset;
  unsigned threads = history::default_scan_threads();
  bool timings = false;
  int repeat = 1;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--timings") {
      timings = true;
      continue;
    }
    if (i + 1 >= argc) return usage();
    std::string value = argv[++i];
    if (arg == "--provider") {
      if (value == "claude") provider = core::CoreProvider::claude;
      if (value == "codex") provider = core::CoreProvider::codex;
      if (value == "cursor") provider = core::CoreProvider::cursor;
    } else if (arg == "--profile") {
      profile = value;
    } else if (arg == "--config-dir") {
      request.config_directory = value;
    } else if (arg == "--days") {
      request.days = static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
    } else if (arg == "--extract-folder") {
      extract_folder = value;
    } else if (arg == "--threads") {
      threads = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
    } else if (arg == "--now-ms") {
      now_ms = std::strtoll(value.c_str(), nullptr, 10);
    } else if (arg == "--repeat") {
      repeat = std::max(1, std::atoi(value.c_str()));
    } else if (arg == "--utc-offset") {
      utc_offset = static_cast<std::int32_t>(std::strtol(value.c_str(), nullptr, 10));
    } else {
      return usage();
    }
  }
  if (!provider) return usage();
  request.provider = *provider;

  history::HistorySettings settings;
  settings.time = bench::history_time(now_ms, utc_offset);
  settings.scan.threads = threads;
  if (repeat > 1) settings.report_lifetime = std::chrono::milliseconds(0);
  if (timings) {
    settings.scan_observer = [](core::CoreProvider, const history::ScanTimings& t) {
      std::fprintf(stderr,
                   "walk %.1f ms, files %.1f ms, prune %.1f ms, assemble %.1f ms; %zu logs: %zu from memory, "
                   "%zu from extract files, %zu parsed\n",
                   t.walk_ms, t.files_ms, t.prune_ms, t.finish_ms, t.files, t.from_memory, t.from_extract_files,
                   t.parsed);
    };
  }
  history::HistoryService service(extract_folder, settings);
  auto environment = bench::profile_environment(
      *provider == core::CoreProvider::claude ? profile : std::nullopt,
      *provider == core::CoreProvider::codex ? profile : std::nullopt);

  platform::CommandResult result;
  for (int i = 0; i < repeat; ++i) {
    auto started = std::chrono::steady_clock::now();
    result = history::read_usage_history(service, request, environment);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    if (timings) std::fprintf(stderr, "read_usage_history %.1f ms\n", ms);
  }
  if (!result) {
    std::fprintf(stderr, "rejected: %s\n", result.error().value.text.c_str());
    return 1;
  }
  std::printf("%s\n", result->text.c_str());
  return 0;
}
