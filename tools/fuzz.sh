#!/usr/bin/env bash
# Builds the fuzz targets with clang (ASan, UBSan, libFuzzer) and runs one of them.
#   tools/fuzz.sh NAME [SECONDS]     e.g. tools/fuzz.sh decode_audio 300
# NAME is a file tests/fuzz/NAME.cpp; its seeds are in tests/fuzz/corpus/NAME.
set -euo pipefail
cd "$(dirname "$0")/.."
name="$1"
seconds="${2:-60}"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOVRA42_TESTS=OFF -DTOVRA42_FUZZ=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer" \
  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" >/dev/null
cmake --build build-fuzz --target "fuzz_${name}"
work=$(mktemp -d)
cp -r "tests/fuzz/corpus/${name}/." "$work/" 2>/dev/null || true
export TOVRA42_COMMON_APPDATA="$work/appdata" XDG_CONFIG_HOME="$work/config"
"build-fuzz/tests/fuzz/fuzz_${name}" -max_total_time="$seconds" -rss_limit_mb=4096 -timeout=10 "$work"
rm -rf "$work"
