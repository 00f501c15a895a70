#!/bin/sh
# JUCE's display probes in a mount namespace whose /usr/bin/gsettings (and /usr/bin/dconf, where there
# is one) is a stand-in that never ends by itself: the editor tests' DisplayProbes.* under Xvfb.
# Skipped (77) where no mount namespace can be made or there is no /usr/bin/gsettings to stand in for.
tests=$1
[ -e /usr/bin/gsettings ] || { echo "no /usr/bin/gsettings"; exit 77; }
unshare -rm true 2>/dev/null || { echo "no mount namespace for this user"; exit 77; }

here=$(mktemp -d) || exit 1
trap 'rm -rf "$here"' EXIT
cat > "$here/stand-in" <<'SCRIPT'
#!/bin/sh
echo $$ >> "$TOVRA42_PROBE_LOG"
exec sleep 1000
SCRIPT
chmod +x "$here/stand-in"
: > "$here/started"
export TOVRA42_PROBE_LOG="$here/started"

unshare -rm sh -c '
    mount --bind "$1/stand-in" /usr/bin/gsettings || exit 1
    if [ -e /usr/bin/dconf ]; then mount --bind "$1/stand-in" /usr/bin/dconf || exit 1; fi
    exec xvfb-run -a -s "-screen 0 640x480x24" "$2" --gtest_filter=DisplayProbes.*
' probes "$here" "$tests"
