// Throughput of scan_log_file over synthetic session logs shaped like real ones: mostly messages
// and tool output that the prefilter drops, with a usage line every few lines.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "history/byte_source.hpp"
#include "history/log_reader.hpp"
#include "history/scan_log_file.hpp"

namespace {

using namespace tallyvane::history;

// A floor, not an exact size: the generators test it between turns, so a log ends with the turn
// that crosses it. A Claude turn holds over 10,700 bytes of filler plus its JSON, so 64 MiB takes
// somewhat under 6,000 turns.
constexpr std::size_t k_log_bytes = 64 * 1024 * 1024;

// Joins words until at least `size` bytes are there; the longest word has 12, so the result runs
// over by 11 at most. The newline and quote entries are already JSON-escaped, which lets callers
// paste the text straight into a string literal of a log line. Taking the raw generator output
// modulo the word count, rather than a library distribution, gives the same text with every
// standard library.
std::string filler(std::mt19937& random, std::size_t size) {
  static constexpr std::string_view k_words[] = {"the ", "build ", "failed ", "in ", "src/app.cpp ", "line ",
                                                 "\\n", "\\\"ok\\\" ", "value ", "42 ", "type ", "usage "};
  std::string out;
  while (out.size() < size) out += k_words[random() % std::size(k_words)];
  return out;
}

std::string claude_log() {
  // The fixed seed gives each run the same log, so timings can be compared between builds.
  std::mt19937 random(7);
  std::string log;
  for (int turn = 0; log.size() < k_log_bytes; ++turn) {
    // Both varying parts keep their width: days run from 10 to 14 and minutes from 10 to 59. Turn
    // 7 gives 2026-03-12T10:17:00.000Z. Times are not ascending, since turn 5 falls back to day
    // 10.
    std::string ts = "2026-03-1" + std::to_string(turn % 5) + "T10:" + std::to_string(10 + turn % 50) + ":00.000Z";
    log += R"({"parentUuid":"a","isSidechain":false,"type":"user","message":{"role":"user","content":")" +
           filler(random, 1500) + R"("},"uuid":"u)" + std::to_string(turn) + R"(","timestamp":")" + ts + "\"}\n";
    // The one line of the turn that carries token usage. Its message id contains the turn number,
    // so no two usage lines share an id, and the 5m and 1h cache figures add up to the 3000 above
    // them.
    log += R"({"parentUuid":"u","type":"assistant","message":{"id":"msg_)" + std::to_string(turn) +
           R"(","type":"message","role":"assistant","model":"claude-sonnet-4-5-20250929","content":[{"type":"text","text":")" +
           filler(random, 1200) +
           R"("}],"usage":{"input_tokens":12,"cache_creation_input_tokens":3000,"cache_read_input_tokens":40000,"cache_creation":{"ephemeral_5m_input_tokens":3000,"ephemeral_1h_input_tokens":0},"output_tokens":450,"service_tier":"standard"}},"timestamp":")" +
           ts + "\"}\n";
    // Tool output makes up about three quarters of the filler, 8000 of 10,700 bytes a turn.
    log += R"({"parentUuid":"x","type":"user","message":{"role":"user","content":[{"tool_use_id":"t","type":"tool_result","content":")" +
           filler(random, 8000) + R"("}]},"timestamp":")" + ts + "\"}\n";
  }
  return log;
}

std::string codex_log() {
  std::mt19937 random(11);
  std::string log = R"({"timestamp":"2026-03-10T10:00:00Z","type":"session_meta","payload":{"id":"s","model_provider":"openai","instructions":")" +
                    filler(random, 4000) + "\"}}\n";
  // Running total for the session: each turn adds the 5000 that its last_token_usage reports. The
  // third turn therefore writes 15000 input, 7500 cached and 750 output tokens.
  std::uint64_t input = 0;
  for (int turn = 0; log.size() < k_log_bytes; ++turn) {
    std::string ts = "2026-03-1" + std::to_string(turn % 5) + "T10:00:" + std::to_string(10 + turn % 50) + "." +
                     std::to_string(100 + turn % 900) + "Z";
    // Turn 0 matches too, so a line naming the model comes before the first token count.
    if (turn % 20 == 0) {
      log += R"({"timestamp":")" + ts + R"(","type":"turn_context","payload":{"cwd":"/home/u/p","model":"gpt-5.4","model_provider":"openai","summary":"auto"}})" "\n";
    }
    log += R"({"timestamp":")" + ts + R"(","type":"response_item","payload":{"type":"function_call_output","call_id":"c","output":")" +
           filler(random, 3000) + "\"}}\n";
    log += R"({"timestamp":")" + ts + R"(","type":"response_item","payload":{"type":"message","role":"assistant","content":[{"type":"output_text","text":")" +
           filler(random, 800) + "\"}]}}\n";
    input += 5000;
    log += R"({"timestamp":")" + ts + R"(","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":)" +
           std::to_string(input) + R"(,"cached_input_tokens":)" + std::to_string(input / 2) +
           R"(,"output_tokens":)" + std::to_string(input / 20) +
           R"(,"reasoning_output_tokens":0,"total_tokens":1},"last_token_usage":{"input_tokens":5000,"cached_input_tokens":2500,"output_tokens":250,"reasoning_output_tokens":0,"total_tokens":5250},"model_context_window":272000},"rate_limits":{"primary":{"used_percent":12.0,"window_minutes":300}}}})" "\n";
  }
  return log;
}

// Source, budget and reader are built anew in each iteration so that each scan starts at the
// beginning of the log; their construction is part of the measured time.
void scan(benchmark::State& state, const std::string& log, LogProvider provider) {
  HistoryTime time;
  // A constant clock, noon UTC on 2026-03-15, keeps results independent of the day of the run and
  // lies after all timestamps in both logs.
  time.clock.unix_ms = [] { return std::int64_t{1'773'576'000'000}; };
  std::size_t rows = 0;
  for (auto _ : state) {
    MemoryByteSource source(log);
    ReadBudget budget(1ull << 40);
    LogReader reader(source, budget);
    FileExtract extract = scan_log_file(reader, provider, time);
    rows = extract.rows.size();
    benchmark::DoNotOptimize(extract);
  }
  // The row count comes from the last iteration and shows beside the throughput whether the scan
  // found usage at all; a fast run with zero rows measures nothing useful.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * log.size()));
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_ScanClaudeLog(benchmark::State& state) {
  // The library may call this function several times while it settles on an iteration count; a
  // static log is built once, outside the timed loop.
  static const std::string log = claude_log();
  scan(state, log, LogProvider::claude);
}

void BM_ScanCodexLog(benchmark::State& state) {
  static const std::string log = codex_log();
  scan(state, log, LogProvider::codex);
}

BENCHMARK(BM_ScanClaudeLog)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanCodexLog)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
