#!/usr/bin/env bash
# Opens the VST3's editor ten times under Xvfb through the test host; a screenshot of the first
# goes to the file named by the third argument, when given. Runs in its own process group under a
# time limit: the browser child can outlive a host that crashes.
set -u
host="$1"
bundle="$2"
shot="${3:-}"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export TOVRA42_TEST_TONES=1 TOVRA42_WEBVIEW_TRACE=1
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" XDG_CACHE_HOME="$scratch/cache"
mkdir -p "$HOME"
setsid timeout -k 5 600 xvfb-run -a -s "-screen 0 1280x1024x24" "$host" "$bundle" --editor 10 $shot
