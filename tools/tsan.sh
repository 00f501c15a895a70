#!/usr/bin/env bash
# Builds the tests with ThreadSanitizer in their own build dir and runs a GoogleTest filter.
#   tools/tsan.sh [FILTER]      default: the loader stress tests, 5 s (TOVRA42_STRESS_SECONDS)
# Any data race reported makes the run fail.
set -euo pipefail
cd "$(dirname "$0")/.."
filter="${1:-LoaderStress.*}"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -O1 -g -fno-omit-frame-pointer" \
  -DCMAKE_C_FLAGS="-fsanitize=thread -O1 -g" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build build-tsan --target tovra42_tests -- -j4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TOVRA42_COMMON_APPDATA="$work/appdata" XDG_CONFIG_HOME="$work/config" TOVRA42_TEST_TONES=
export TOVRA42_STRESS_SECONDS="${TOVRA42_STRESS_SECONDS:-5}" # how long the stress tests run
TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
  build-tsan/tests/tovra42_tests --gtest_filter="$filter"
