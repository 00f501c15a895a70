#!/usr/bin/env bash
# Builds a release with the benchmarks and runs them; extra arguments go to Google Benchmark,
# e.g. tools/bench.sh --benchmark_filter=Reader
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVRA42_TESTS=OFF -DTOVRA42_BENCH=ON >/dev/null
cmake --build build-bench --target tovra42_bench
build-bench/bench/tovra42_bench "$@"
