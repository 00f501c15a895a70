#!/usr/bin/env bash
# Starts the standalone program under Xvfb and checks that its editor's page loaded in WebKitGTK
# (the page's first jix_kitState call came over the bridge, its reply went out, and the page said it
# read it) and that the program is still up a few seconds after that. A loaded machine only delays
# the page, so the wait for it has a generous ceiling and says how long it took.
# Runs in its own process group under a time limit: the browser child can outlive its host.
set -u
program="$1"
seconds="${2:-8}"
limit=300
log=$(mktemp)
export TOVRA42_TEST_TONES=1 TOVRA42_WEBVIEW_TRACE=1
scratch=$(mktemp -d)
export HOME="$scratch" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" XDG_CACHE_HOME="$scratch/cache"
setsid timeout -k 5 "$limit" xvfb-run -a -s "-screen 0 1280x1024x24" "$program" >"$log" 2>&1 &
job=$!

lines=("in: __juce__invoke jix_kitState" "out: __juce__complete" "in: tovra_page_ready")
missing() {
  for line in "${lines[@]}"; do
    grep -q "webview: $line" "$log" || echo "$line"
  done
}
start=$(date +%s%N)
while [ -n "$(missing)" ] && kill -0 "$job" 2>/dev/null; do
  sleep 0.1
done
bridge_ok=0
if [ -z "$(missing)" ]; then
  bridge_ok=1
  echo "the page answered over the bridge after $((($(date +%s%N) - start) / 1000000)) ms"
  sleep "$seconds"
fi
up=0
kill -0 "$job" 2>/dev/null && up=1
# The group's leader is timeout; the whole group goes: xvfb-run, Xvfb, the program and its browser.
kill -TERM -- "-$job" 2>/dev/null
wait "$job"
code=$?
cat "$log"
missing | sed 's/^/missing from the bridge'"'"'s trace: /'
rm -rf "$log" "$scratch"
if [ "$up" -ne 1 ]; then
  echo "standalone ended early with code $code"
  exit 1
fi
echo "standalone stayed up for ${seconds}s after its page answered"
[ "$bridge_ok" -eq 1 ]
