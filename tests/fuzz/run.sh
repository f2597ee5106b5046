#!/usr/bin/env bash
# Builds the fuzz targets with clang into build/fuzz and fuzzes scan_log_file.
#   tests/fuzz/run.sh [seconds]   (default 60; extra libFuzzer flags go in FUZZ_FLAGS)
# Crashing inputs land in build/fuzz/artifacts; the growing corpus in build/fuzz/corpus.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
cmake -S tests/fuzz -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/fuzz
mkdir -p build/fuzz/corpus build/fuzz/artifacts
cp -n tests/fuzz/seeds/* build/fuzz/corpus/ 2>/dev/null || true
# shellcheck disable=SC2086
build/fuzz/scan_log_file_fuzzer build/fuzz/corpus -dict=tests/fuzz/scan_log_file.dict \
  -max_total_time="$seconds" -max_len=8192 -artifact_prefix=build/fuzz/artifacts/ -print_final_stats=1 ${FUZZ_FLAGS:-}
