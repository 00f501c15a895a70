# Sourced by the scripts that run tests on a loaded machine: starts busy loops on half the cores
# this shell may use (`busy` says how many), ended with the sourcing script however it ends.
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
