#!/usr/bin/env bash
# Builds the test programs with AddressSanitizer and UndefinedBehaviorSanitizer in their own build
# dir and runs them under ctest. The first error stops the program that hit it, and fails the run.
#   tools/asan.sh [CTEST ARGS...]      e.g. tools/asan.sh -R Processor
set -euo pipefail
cd "$(dirname "$0")/.."
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -O1 -g"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build build-asan --target tovra42_tests tovra42_editor_tests -- -j4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TOVRA42_COMMON_APPDATA="$work/appdata" XDG_CONFIG_HOME="$work/config"
export ASAN_OPTIONS="halt_on_error=1 abort_on_error=0 detect_leaks=1 detect_stack_use_after_return=1 strict_init_order=1 ${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1 ${UBSAN_OPTIONS:-}"
cd build-asan
# Only the C++ test programs: the standalone, VST3, editor and page checks start other processes,
# and the linked-library check reads the plug-in and the standalone, which this tree does not build.
ctest --output-on-failure -j4 -E '^(standalone_.*|webview_.*|vst3_.*|editor_.*|linked_libraries|page_.*)$' "$@"
