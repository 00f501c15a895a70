#!/usr/bin/env bash
# The long run of the VST3's editor in a host whose X error handler ends it, by hand: the test suite's
# vst3_editor_xerrors with more cycles, 200 unless told otherwise. Builds nothing: run it on a built tree.
#   tools/xerror-soak.sh [build folder] [cycles]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
cycles="${2:-200}"
host=$(find "$build/tests/hosts/testhost" -name tovra42_testhost -type f -perm -u+x | head -1)
bundle=$(find "$build/tovra42_artefacts" -maxdepth 3 -name tovra42.vst3 -type d | head -1)
if [ -z "$host" ] || [ -z "$bundle" ]; then
  echo "build the test host and the VST3 in $build first"
  exit 2
fi
# A few seconds a cycle; the limit leaves room for a slow machine, not for a hang.
exec tests/hosts/testhost/editor_faults_test.sh "$host" "$bundle" $((cycles * 15 + 120)) --xerrors "$cycles"
