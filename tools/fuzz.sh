#!/usr/bin/env bash
# Builds the fuzz targets with clang (ASan, UBSan, libFuzzer) and runs one of them.
#   tools/fuzz.sh NAME [SECONDS]     e.g. tools/fuzz.sh decode_audio 300
# NAME is a file tests/fuzz/NAME.cpp; its seeds are in tests/fuzz/corpus/NAME. Fails on any finding,
# undefined behaviour included; the inputs that found something are kept in build-fuzz/findings/NAME.
set -euo pipefail
cd "$(dirname "$0")/.."
name="$1"
seconds="${2:-60}"
# Undefined behaviour stops the run like a crash, rather than printing a report and going on.
sanitizers="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOVRA42_TESTS=OFF -DTOVRA42_FUZZ=ON \
  -DCMAKE_CXX_FLAGS="$sanitizers" -DCMAKE_C_FLAGS="$sanitizers" >/dev/null
cmake --build build-fuzz --target "fuzz_${name}" -- -j4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
findings="build-fuzz/findings/${name}"
mkdir -p "$work/corpus" "$findings"
cp -r "tests/fuzz/corpus/${name}/." "$work/corpus/" 2>/dev/null || true
# Scratch files of the targets (TMPDIR) go with the rest when the run ends.
export TOVRA42_COMMON_APPDATA="$work/appdata" XDG_CONFIG_HOME="$work/config" TMPDIR="$work"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
"build-fuzz/tests/fuzz/fuzz_${name}" -max_total_time="$seconds" -rss_limit_mb=4096 -timeout=10 \
  -artifact_prefix="$findings/" "$work/corpus"
