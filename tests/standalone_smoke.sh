#!/usr/bin/env bash
# Starts the standalone program under Xvfb and checks that it is still up after a few seconds and
# that its editor's page loaded in WebKitGTK: the page's first jix_kitState call came over the
# bridge, its reply went out, and the page said it read it.
# Runs in its own process group under a time limit: the browser child can outlive its host.
set -u
program="$1"
seconds="${2:-8}"
log=$(mktemp)
export TOVRA42_TEST_TONES=1 TOVRA42_WEBVIEW_TRACE=1
scratch=$(mktemp -d)
export HOME="$scratch" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" XDG_CACHE_HOME="$scratch/cache"
setsid timeout -k 5 "$seconds" xvfb-run -a -s "-screen 0 1280x1024x24" "$program" >"$log" 2>&1
code=$?
cat "$log"
bridge_ok=1
for line in "in: __juce__invoke jix_kitState" "out: __juce__complete" "in: tovra_page_ready"; do
  if ! grep -q "webview: $line" "$log"; then
    echo "missing from the bridge's trace: $line"
    bridge_ok=0
  fi
done
rm -rf "$log" "$scratch"
# 124: the time limit ended it, so it was still running.
if [ "$code" -ne 124 ]; then
  echo "standalone ended early with code $code"
  exit 1
fi
echo "standalone stayed up for ${seconds}s"
[ "$bridge_ok" -eq 1 ] && echo "the page answered over the bridge"
[ "$bridge_ok" -eq 1 ]
