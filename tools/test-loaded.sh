#!/usr/bin/env bash
# tools/test.sh on a loaded machine: busy loops keep half the cores (of those this shell may use)
# busy for the whole run, as other work on a shared machine would. The loops end with the script,
# however it ends; the exit code is tools/test.sh's.
#   tools/test-loaded.sh            (under taskset -c ..., the half of those cores)
set -uo pipefail
cd "$(dirname "$0")/.."

busy=$(($(nproc) / 2))
[ "$busy" -ge 1 ] || busy=1
pids=()
stop() {
  [ "${#pids[@]}" -gt 0 ] && kill "${pids[@]}" 2>/dev/null
  wait "${pids[@]}" 2>/dev/null
  pids=()
}
trap stop EXIT
trap 'exit 130' INT TERM

if command -v stress-ng >/dev/null 2>&1; then
  stress-ng --cpu "$busy" --quiet &
  pids+=($!)
else
  for _ in $(seq "$busy"); do
    yes >/dev/null &
    pids+=($!)
  done
fi
echo "test-loaded: $busy busy loops beside the suite on $(nproc) cores"

bash tools/test.sh
