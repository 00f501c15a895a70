#!/usr/bin/env bash
# Sets up and runs the peer benchmark: our processor against FluidSynth on the same 24 held notes.
# It alone installs FluidSynth and the General MIDI sound font it plays; the tests and the normal
# benchmarks don't need them. Extra arguments go to the program, e.g. --runs 9.
# TOVRA42_BENCH_CPU picks the core it runs pinned to (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-missing.sh libfluidsynth-dev timgm6mb-soundfont

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVRA42_TESTS=OFF -DTOVRA42_BENCH=ON >/dev/null
cmake --build build-bench --target tovra42_peer_bench -- -j4
exec taskset -c "${TOVRA42_BENCH_CPU:-2}" build-bench/bench/tovra42_peer_bench "$@"
