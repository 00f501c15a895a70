#!/usr/bin/env bash
# Runs the tests that drive the page, the editor and the browser program round after round beside
# busy loops (half the cores this shell may use), and counts per test how often each passed: a test
# that fails one run in a few shows here before it shows to a user. Needs a built tree (tools/test.sh
# once). Every round's ctest output stays in the log folder; the table goes to its `counts` file.
#   tools/census.sh [rounds] [ctest regex]        (BUILD=build by default)
#   taskset -c 0,1 tools/census.sh 10             (the same on 2 cores)
set -uo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-10}
regex=${2:-'^(page_|editor_|vst3_editor|standalone_|webview_)'}
build=${BUILD:-build}
[ -f "$build/CTestTestfile.cmake" ] || { echo "census: no built tree in $build (run tools/test.sh once)" >&2; exit 2; }
logs=$(mktemp -d "${TMPDIR:-/tmp}/tovra42-census.XXXXXX")

source tools/busy-loops.sh
echo "census: $rounds rounds of /$regex/ beside $busy busy loops on $(nproc) cores; logs in $logs"

for round in $(seq "$rounds"); do
  (cd "$build" && ctest --output-on-failure -j "$(nproc)" -R "$regex") >"$logs/round-$round.log" 2>&1
  failed=$(sed -n 's/^ *[0-9]* - \([^ ]*\) .*/\1/p' "$logs/round-$round.log" | tr '\n' ' ')
  echo "round $round: $(grep -o '[0-9]*% tests passed.*' "$logs/round-$round.log")${failed:+; failed: $failed}"
done

# Per test: runs, passes, and the rounds it failed in.
awk '/^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: / && $NF == "sec" {
       name = $0; sub(/^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: +/, "", name); sub(/ .*/, "", name)
       round = FILENAME; sub(/.*round-/, "", round); sub(/\.log$/, "", round)
       runs[name]++
       if ($0 ~ / Passed +[0-9.]+ sec$/) passes[name]++; else bad[name] = bad[name] " " round
     }
     END { for (n in runs) printf "%-32s %2d/%2d passed%s\n", n, passes[n], runs[n], bad[n] ? "  failed in rounds" bad[n] : "" }' \
  "$logs"/round-*.log | sort | tee "$logs/counts"
! grep -q "failed in" "$logs/counts"
