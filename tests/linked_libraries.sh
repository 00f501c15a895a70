#!/usr/bin/env bash
# The plug-in's .so and the standalone program load without WebKit and GTK: neither names one of
# their libraries, directly (readelf) or through another library (ldd). The browser program, the one
# binary that shows the page, does link them: it shows the check finds what it looks for.
#   tests/linked_libraries.sh <tovra42.so> <standalone program> <browser program>
set -u
pattern='webkit|javascriptcore|gtk|gdk|soup'
status=0

needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }

for binary in "$1" "$2"; do
  direct=$(needed "$binary" | grep -Ei "$pattern")
  loaded=$(ldd "$binary" | grep -Ei "$pattern")
  if [ -n "$direct$loaded" ]; then
    echo "FAIL: $binary needs $direct $loaded"
    status=1
  else
    echo "$binary: no WebKit or GTK library among $(ldd "$binary" | wc -l) it loads"
  fi
done

if ! needed "$3" | grep -qi webkit || ! needed "$3" | grep -qi gtk; then
  echo "FAIL: the browser program $3 names no WebKit or GTK library"
  status=1
fi
exit $status
