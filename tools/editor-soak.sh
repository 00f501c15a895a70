#!/usr/bin/env bash
# The long soak of the VST3's editor, by hand: the test suite's soak (vst3_editor_soak) with more
# closes, 1,000 unless told otherwise. Builds nothing: run it on a built tree.
#   tools/editor-soak.sh [build folder] [closes]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
closes="${2:-1000}"
host=$(find "$build/tests/hosts/testhost" -name tovra42_testhost -type f -perm -u+x | head -1)
bundle=$(find "$build/tovra42_artefacts" -maxdepth 3 -name tovra42.vst3 -type d | head -1)
if [ -z "$host" ] || [ -z "$bundle" ]; then
  echo "build the test host and the VST3 in $build first"
  exit 2
fi
# About a second a close; the limit leaves room for a slow machine, not for a hang.
exec tests/hosts/testhost/editor_faults_test.sh "$host" "$bundle" $((closes * 3 + 120)) --soak "$closes"
