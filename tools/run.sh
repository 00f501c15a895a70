#!/usr/bin/env bash
# Sets up, builds and starts the standalone program on the built-in test tones.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVRA42_TESTS=OFF
cmake --build build-release --target tovra42_Standalone tovra42_VST3
TOVRA42_TEST_TONES=1 exec build-release/tovra42_artefacts/Release/Standalone/tovra42
