#!/usr/bin/env bash
# The VST3's editor where its browser program can't show the page, one case at a time, each on a copy
# of the bundle: the program missing, not executable, a stand-in that ends at once, the real one
# without loadable WebKit and GTK libraries (empty files in their place; the host and the plug-in
# must not need them), and the real one with no display GTK can use. Each time the host loads the
# plug-in, the editor's window says why (the test host's --no-page mode checks the words, the text
# on the screen, the sound and automation) and nothing is left running.
set -u
host="$1"
bundle="$2"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export TOVRA42_TEST_TONES=1 TOVRA42_WEBVIEW_TRACE=1
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" XDG_CACHE_HOME="$scratch/cache"
mkdir -p "$HOME"

program_in() { echo "$1/Contents/x86_64-linux/tovra42-webview"; }

# The real program's WebKit, JavaScriptCore and GTK libraries, as empty files under their names.
broken="$scratch/broken-libraries"
mkdir -p "$broken"
for soname in $(readelf -d "$(program_in "$bundle")" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | grep -Ei 'webkit|javascriptcore|gtk'); do
  : >"$broken/$soname"
done
if [ -z "$(ls "$broken")" ]; then
  echo "FAIL: the browser program names no WebKit or GTK library"
  exit 1
fi

status=0
run_case() {
  local name="$1" expected="$2" prepare="$3"
  shift 3
  local copy="$scratch/$name/tovra42.vst3"
  mkdir -p "$scratch/$name"
  cp -r "$bundle" "$copy"
  local program
  program=$(program_in "$copy")
  eval "$prepare"
  echo "== $name"
  # The bridge's trace is for the host to read: only its own lines reach the log.
  if ! setsid timeout -k 5 120 xvfb-run -a -s "-screen 0 1280x1024x24" env "$@" "$host" "$copy" --no-page "$expected" \
    2> >(grep --line-buffered -v "^webview: \|BadAtom" >&2); then
    echo "FAIL: $name"
    status=1
  fi
}

run_case missing "is missing" 'rm "$program"'
run_case not-executable "could not be started (Permission denied)" 'chmod a-x "$program"'
run_case ends-at-once "ended as it started (WebKitGTK 4.0 or GTK 3 missing or broken?)" \
  'printf "#!/bin/sh\nexit 1\n" >"$program"'
run_case no-webkit "ended as it started (WebKitGTK 4.0 or GTK 3 missing or broken?)" ':' LD_LIBRARY_PATH="$broken"
run_case no-display-for-gtk "ended as it started (GTK could not open the display)" ':' GDK_BACKEND=wayland WAYLAND_DISPLAY=tovra42-none
exit $status
