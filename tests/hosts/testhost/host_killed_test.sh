#!/usr/bin/env bash
# Kills the host while the VST3's editor is open: the browser program must go with it (a loaded
# machine only delays that, so the wait has a generous ceiling and says how long it took), and it
# must have held none of the host's descriptors but its socket (the host checks that before it says
# it is ready).
set -u
host="$1"
bundle="$2"
scratch=$(mktemp -d)
export TOVRA42_TEST_TONES=1 TOVRA42_WEBVIEW_TRACE=1
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" XDG_CACHE_HOME="$scratch/cache"
mkdir -p "$HOME"
log="$scratch/log"
setsid timeout -k 5 300 xvfb-run -a -s "-screen 0 1280x1024x24" "$host" "$bundle" --hold "$scratch/marker" >"$log" 2>/dev/null &
job=$!
for _ in $(seq 2400); do
  grep -q "^hold: " "$log" && break
  sleep 0.1
done
cat "$log"
program=$(sed -n 's/^browser program \([0-9]*\)$/\1/p' "$log")
hostpid=$(sed -n 's/^host \([0-9]*\)$/\1/p' "$log")
status=0
if ! grep -q "^hold: ready" "$log" || [ -z "$program" ] || [ -z "$hostpid" ]; then
  echo "FAIL: the host did not get its editor ready"
  status=1
else
  kill -KILL "$hostpid"
  start=$(date +%s%N)
  gone=0
  for _ in $(seq 6000); do
    if ! kill -0 "$program" 2>/dev/null || grep -q '^Z' <(ps -o stat= -p "$program"); then gone=1; break; fi
    sleep 0.01
  done
  ms=$(( ($(date +%s%N) - start) / 1000000 ))
  if [ "$gone" -eq 1 ]; then
    echo "browser program gone ${ms} ms after the host was killed"
  else
    echo "FAIL: browser program $program still there ${ms} ms after the host was killed"
    status=1
  fi
fi
# xvfb-run ends its display once the host has gone; the time limit ends the group otherwise.
wait "$job"
rm -rf "$scratch"
exit $status
