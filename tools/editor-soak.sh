#!/usr/bin/env bash
# The long soaks of the VST3's editor in the test host, by hand; they build nothing: run them on a
# built tree.
#   tools/editor-soak.sh [build folder] [closes]      the suite's vst3_editor_soak with more closes
#                                                     (1,000 unless told otherwise)
#   tools/editor-soak.sh --xerrors [build] [cycles]   the suite's vst3_editor_xerrors with more
#                                                     cycles (200), in a host that ends on any X error
set -euo pipefail
cd "$(dirname "$0")/.."
mode=soak
if [ "${1:-}" = "--xerrors" ]; then
  mode=xerrors
  shift
fi
build="${1:-build}"
host=$(find "$build/tests/hosts/testhost" -name tovra42_testhost -type f -perm -u+x | head -1)
bundle=$(find "$build/tovra42_artefacts" -maxdepth 3 -name tovra42.vst3 -type d | head -1)
if [ -z "$host" ] || [ -z "$bundle" ]; then
  echo "build the test host and the VST3 in $build first"
  exit 2
fi
# About a second a close and a few seconds an X error cycle; the limits leave room for a slow
# machine, not for a hang.
if [ "$mode" = soak ]; then
  closes="${2:-1000}"
  exec tests/hosts/testhost/editor_faults_test.sh "$host" "$bundle" $((closes * 3 + 120)) --soak "$closes"
fi
cycles="${2:-200}"
exec tests/hosts/testhost/editor_faults_test.sh "$host" "$bundle" $((cycles * 15 + 120)) --xerrors "$cycles"
