#!/usr/bin/env bash
# Builds a release with the flood tool and runs it: the editor's link under a stand-in browser
# program asking for the page 20,000 times, then one 1 MiB page message of many keys.
#   tools/flood.sh [REQUESTS]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVRA42_TESTS=OFF -DTOVRA42_BENCH=ON \
  -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache >/dev/null
cmake --build build-bench --target tovra42_flood -- -j3
xvfb-run -a build-bench/bench/flood/tovra42_flood requests "${1:-20000}"
build-bench/bench/flood/tovra42_flood parse
