#!/usr/bin/env bash
# The VST3's editor under Xvfb through the test host, in one of the test host's editor modes
# (--soak closes, --faults, --remove-other, --xerrors cycles, --xchain, --unattached views). Runs in
# its own process group under a time limit, so that a hang fails the test instead of the run.
set -u
host="$1"
bundle="$2"
limit="$3"
shift 3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export TOVRA42_TEST_TONES=1 TOVRA42_WEBVIEW_TRACE=1
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" XDG_CACHE_HOME="$scratch/cache"
mkdir -p "$HOME"
# The bridge's trace is for the host to read: only its own lines reach the log.
setsid timeout -k 5 "$limit" xvfb-run -a -s "-screen 0 1280x1024x24" "$host" "$bundle" "$@" 2> >(grep --line-buffered -v "^webview: \|BadAtom" >&2)
