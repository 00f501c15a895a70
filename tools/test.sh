#!/usr/bin/env bash
# Sets up, builds (Debug, no LTO) and runs every test. The last line is ctest's summary.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug
cmake --build build
cd build
ctest --output-on-failure -j "$(nproc)"
