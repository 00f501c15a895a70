#!/usr/bin/env bash
# Starts the standalone program where there is no display to open: with DISPLAY unset and with a
# display that nothing serves. Each time it must say so in one line and end with a failure code of
# its own, not a crash (a signal's code) and not a hang (the time limit's).
set -u
program="$1"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" XDG_CACHE_HOME="$scratch/cache"
export TOVRA42_TEST_TONES=1

failed=0
# case name | how the environment names the display
while IFS='|' read -r name setting; do
  if [ -z "$setting" ]; then
    setsid timeout -k 5 60 env -u DISPLAY -u WAYLAND_DISPLAY "$program" >"$scratch/out" 2>&1
  else
    setsid timeout -k 5 60 env -u WAYLAND_DISPLAY "$setting" "$program" >"$scratch/out" 2>&1
  fi
  code=$?
  # A debug build's JUCE names its version first; nothing else may come.
  lines=$(grep -v '^JUCE v[0-9.]*$' "$scratch/out" | grep -c .)
  if [ "$code" -eq 0 ] || [ "$code" -ge 124 ]; then
    echo "FAIL ($name): ended with code $code"
    failed=1
  elif ! grep -q "no X display" "$scratch/out" || [ "$lines" -ne 1 ]; then
    echo "FAIL ($name): wanted one line naming the missing display, got:"
    cat "$scratch/out"
    failed=1
  else
    echo "ok ($name): code $code: $(grep -v "^JUCE v" "$scratch/out")"
  fi
done <<'CASES'
DISPLAY unset|
a display nobody serves|DISPLAY=:64999
CASES
exit "$failed"
