#!/usr/bin/env bash
# Builds the engine's tests with clang's UndefinedBehaviorSanitizer in their own build dir and runs
# them under ctest: they render notes, effects, presets and states. Clang checks pointer arithmetic
# and array bounds that gcc's sanitizer in tools/asan.sh lets pass. The first report stops the
# program that hit it, and fails the run.
#   tools/ubsan.sh [CTEST ARGS...]      e.g. tools/ubsan.sh -R Voice
set -euo pipefail
cd "$(dirname "$0")/.."
flags="-fsanitize=undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -O1 -g"
CC=clang CXX=clang++ cmake -S . -B build-ubsan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=undefined" \
  -DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=undefined" >/dev/null
cmake --build build-ubsan --target tovra42_tests -- -j3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TOVRA42_COMMON_APPDATA="$work/appdata" XDG_CONFIG_HOME="$work/config"
export UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1 ${UBSAN_OPTIONS:-}"
cd build-ubsan
# The engine's test program only; the editor's program is not built here.
ctest --output-on-failure -j3 -E '^(standalone_.*|webview_.*|vst3_.*|editor_.*|linked_libraries|page_.*|tovra42_editor_tests_NOT_BUILT)$' "$@"
