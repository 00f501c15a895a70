#!/usr/bin/env bash
# Starts the standalone program under Xvfb and checks that it is still up after a few seconds.
# Runs in its own process group under a time limit: the browser child can outlive its host.
set -u
program="$1"
seconds="${2:-5}"
log=$(mktemp)
export TOVRA42_TEST_TONES=1
export XDG_CONFIG_HOME=$(mktemp -d)
setsid timeout -k 5 "$seconds" xvfb-run -a -s "-screen 0 1280x1024x24" "$program" >"$log" 2>&1
code=$?
cat "$log"
rm -rf "$log" "$XDG_CONFIG_HOME"
# 124: the time limit ended it, so it was still running.
if [ "$code" -eq 124 ]; then
  echo "standalone stayed up for ${seconds}s"
  exit 0
fi
echo "standalone ended early with code $code"
exit 1
