// Peak memory of reading one Cline task ledger of up to 16 MiB (the largest the reader reads).
// Each ledger is read by a child process of its own (this program started again), so that every
// case has its own peak: the child notes its peak resident memory just before the read (its
// baseline) and after it, and the difference is what the read cost. The goal is at most four
// times the file size above the baseline.
//
//   cline_ledger_memory [--work DIR]     writes the ledgers below DIR (default: a folder in /tmp,
//                                        removed afterwards) and prints one line per ledger
//   cline_ledger_memory --read DIR       (the child) reads the ledger below DIR
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "additional/local/cline_usage.hpp"
#include "util/process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tallyvane;
using nlohmann::json;

constexpr std::uint64_t k_ledger_bytes = local::k_cline_ledger_bytes;

// The peak resident memory of this process image (VmHWM). Unlike getrusage's ru_maxrss it starts
// afresh at exec, which would otherwise hand the child the parent's peak.
long peak_resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// Elements written by `next` until the array would pass the cap.
std::string array_up_to_cap(const std::function<std::string(std::int64_t)>& next) {
  std::string text = "[";
  for (std::int64_t i = 0;; ++i) {
    std::string element = next(i);
    if (text.size() + element.size() + 2 > k_ledger_bytes) break;
    if (i > 0) text += ',';
    text += element;
  }
  return text + "]";
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string request_record(std::int64_t ts, std::int64_t i, std::string_view request) {
  const json counts = {{"request", request},
                       {"tokensIn", 1'200 + i % 700},
                       {"tokensOut", 300 + i % 90},
                       {"cacheWrites", i % 5 == 0 ? 2'000 : 0},
                       {"cacheReads", 9'000 + i % 1'000},
                       {"cost", 0.0125}};
  return json{{"ts", ts}, {"type", "say"}, {"say", "api_req_started"}, {"text", counts.dump()}}.dump();
}

// The smallest record that counts: as many of them as the reader examines fill its identity map.
std::string small_request(std::int64_t ts) {
  return R"({"ts":)" + std::to_string(ts) +
         R"(,"type":"say","say":"api_req_started","text":"{\"tokensIn\":1200,\"tokensOut\":300}"})";
}

// What a working task's ledger holds: for each request the request record (with the prompt it
// sent), the model's reply, a tool call and now and then a question to the user.
std::string realistic_element(std::int64_t i) {
  static const std::string prompt = [] {
    std::string text = "<task>\nRefactor the settings loader so that every key is checked.\n</task>\n";
    for (int line = 0; line < 24; ++line) text += "src/settings/loader.ts:" + std::to_string(line) + ": const x = 1;\n";
    return text;
  }();
  static const std::string reply(700, 'r');
  const std::int64_t ts = now_ms() - 20 * 86'400'000 + i * 60'000;
  switch (i % 4) {
    case 0:
      return request_record(ts, i, prompt);
    case 1:
      return json{{"ts", ts}, {"type", "say"}, {"say", "text"}, {"text", reply}, {"partial", false}}.dump();
    case 2:
      return json{
          {"ts", ts},
          {"type", "say"},
          {"say", "tool"},
          {"text", json{{"tool", "editedExistingFile"}, {"path", "src/settings/loader.ts"}, {"diff", reply}}.dump()}}
          .dump();
    default:
      return json{{"ts", ts}, {"type", "ask"}, {"ask", "followup"}, {"text", "Shall I go on?"}}.dump();
  }
}

struct Ledger {
  const char* name;
  std::function<std::string(std::int64_t)> element;
};

const Ledger k_ledgers[] = {
    {"empty objects {},{},...", [](std::int64_t) { return std::string("{}"); }},
    {"zeros 0,0,...", [](std::int64_t) { return std::string("0"); }},
    {"100,001 small requests, then {}",
     [](std::int64_t i) { return i <= 100'000 ? small_request(now_ms() - i * 1'000) : std::string("{}"); }},
    {"a working task's messages", realistic_element},
};

// The child: reads the ledger below `folder` and prints its figures on one line.
int read_in_child(const fs::path& folder) {
  const platform::Environment environment = [folder](std::string_view name) -> std::optional<std::string> {
    if (name == "HOME" || name == "CLINE_DATA_DIR") return folder.string();
    if (name == "XDG_CONFIG_HOME") return (folder / "no-config").string();
    return std::nullopt;
  };
  local::LocalMachine machine{environment, local::LocalTime{}};
  additional::ProviderSpec spec;
  spec.id = "cline";
  spec.name = "Cline";
  spec.source = "local";

  const long baseline = peak_resident_kib();
  const auto started = std::chrono::steady_clock::now();
  const auto reading = local::read_cline_usage(spec, machine);
  const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started);
  const long peak = peak_resident_kib();
  std::string result = reading ? (reading->warning ? "partial, " : "complete, ") +
                                     std::to_string(static_cast<long long>(reading->amounts.at(2).value)) + " tokens"
                               : "no reading";
  std::printf("%ld %ld %.1f %s\n", baseline, peak, elapsed.count(), result.c_str());
  return 0;
}

std::string run_child(const fs::path& self, const fs::path& folder) {
  util::ChildCommand command;
  command.program = self;
  command.arguments = {"--read", folder.string()};
  auto child = util::start_child_process(command);
  if (!child) return "";
  util::UniqueFd output = child->take_output();
  std::string text;
  char buffer[256];
  for (;;) {
    const ssize_t got = ::read(output.get(), buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  util::stop_child_process(std::move(*child));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "--read") return read_in_child(args[1]);

  std::optional<fs::path> work;
  if (args.size() == 2 && args[0] == "--work") work = fs::path(args[1]);
  const bool remove_after = !work;
  if (!work) work = fs::temp_directory_path() / ("tv-cline-ledgers-" + std::to_string(::getpid()));
  const fs::path self = fs::read_symlink("/proc/self/exe");

  std::printf("%-34s %9s %13s %10s %7s %8s  %s\n", "ledger", "file MiB", "baseline MiB", "peak +MiB", "x file",
              "read ms", "reading");
  for (std::size_t i = 0; i < std::size(k_ledgers); ++i) {
    const Ledger& ledger = k_ledgers[i];
    const fs::path folder = *work / std::to_string(i);
    const fs::path file = folder / "tasks/task/ui_messages.json";
    fs::create_directories(file.parent_path());
    const std::string text = array_up_to_cap(ledger.element);
    std::ofstream(file, std::ios::binary) << text;

    long baseline = 0, peak = 0;
    double elapsed = 0;
    char result[128] = {};
    const std::string figures = run_child(self, folder);
    if (std::sscanf(figures.c_str(), "%ld %ld %lf %127[^\n]", &baseline, &peak, &elapsed, result) != 4) {
      std::printf("%-34s the child gave no figures\n", ledger.name);
      continue;
    }
    const double file_mib = static_cast<double>(text.size()) / 1'048'576.0;
    const double above_mib = static_cast<double>(peak - baseline) / 1024.0;
    std::printf("%-34s %9.2f %13.1f %10.1f %7.2f %8.1f  %s\n", ledger.name, file_mib,
                static_cast<double>(baseline) / 1024.0, above_mib, above_mib / file_mib, elapsed, result);
  }
  if (remove_after) fs::remove_all(*work);
  return 0;
}
