// What serving the embedded page costs: each request decompresses one asset.
#include <benchmark/benchmark.h>

#include "app/web_assets.hpp"

namespace {

using namespace tallyvane;

void serve_every_asset(benchmark::State& state) {
  const app::AssetTable& page = app::embedded_page();
  // Adds up the decompressed body sizes over all iterations, so the reported rate is in bytes
  // handed out and not in compressed bytes read.
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& asset : page.assets) {
      auto response = app::serve_asset(page, asset.path);
      bytes += response.body.size();
      benchmark::DoNotOptimize(response.body.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(serve_every_asset);

void serve_the_largest_script(benchmark::State& state) {
  const app::AssetTable& page = app::embedded_page();
  const app::EmbeddedAsset* largest = nullptr;
  for (const auto& asset : page.assets) {
    // The strict comparison keeps the first of two scripts of equal size. The search runs before
    // the timed loop, so it adds nothing to the measured time.
    if (asset.path.ends_with(".js") && (largest == nullptr || asset.size > largest->size)) largest = &asset;
  }
  for (auto _ : state) benchmark::DoNotOptimize(app::serve_asset(page, largest->path).body.data());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * largest->size));
  state.SetLabel(std::string(largest->path));
}
BENCHMARK(serve_the_largest_script);

void report_sizes(benchmark::State& state) {
  const app::AssetTable& page = app::embedded_page();
  std::size_t compressed = 0, plain = 0;
  for (const auto& asset : page.assets) {
    compressed += asset.zstd.size();
    plain += asset.size;
  }
  // The sums are ready before the loop, which has no work of its own to time. Iterations(1) below
  // keeps the library from repeating it to reach a minimum running time.
  for (auto _ : state) benchmark::DoNotOptimize(compressed);
  state.counters["assets"] = static_cast<double>(page.assets.size());
  state.counters["compressed_bytes"] = static_cast<double>(compressed);
  state.counters["page_bytes"] = static_cast<double>(plain);
}
BENCHMARK(report_sizes)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
