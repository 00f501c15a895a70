#!/usr/bin/env bash
# Builds a release with the benchmarks and runs them; extra arguments go to Google Benchmark,
# e.g. tools/bench.sh --benchmark_filter=Reader
# tools/bench.sh --editor runs the editor's own benchmarks (the plug-in's library) instead.
set -euo pipefail
cd "$(dirname "$0")/.."
program=tovra42_bench
if [ "${1:-}" = "--editor" ]; then
  program=tovra42_editor_bench
  shift
fi
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVRA42_TESTS=OFF -DTOVRA42_BENCH=ON >/dev/null
cmake --build build-bench --target "$program"
"build-bench/bench/$program" "$@"
