// Reading large JSON documents of other programs (a task ledger of many messages, say): the time
// per element should stay flat as the array grows.
#include <benchmark/benchmark.h>

#include <string>

#include "util/json_read.hpp"

namespace {

std::string array_of_objects(std::int64_t count) {
  std::string text = "[";
  for (std::int64_t i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += R"({"type":"say","say":"text","ts":)" + std::to_string(1'700'000'000'000 + i) + R"(,"text":"hello"})";
  }
  return text + "]";
}

void BM_ParseArrayOfObjects(benchmark::State& state) {
  const std::string text = array_of_objects(state.range(0));
  for (auto _ : state) {
    auto parsed = tallyvane::util::parse_json(text, tallyvane::util::RepeatedMembers::allow_last_wins);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseArrayOfObjects)->RangeMultiplier(10)->Range(1'000, 100'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
