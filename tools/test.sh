#!/usr/bin/env bash
# Sets up, builds (Debug, no LTO) and runs every test, as many at once as there are cores: each heavy
# test tells ctest what it costs (tests/CMakeLists.txt), so ctest never starts more work than that.
# Then the ten slowest tests and the whole time; the last lines are ctest's summary again, and the
# exit code is ctest's.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug
cmake --build build
cd build

log=$(mktemp)
trap 'rm -f "$log"' EXIT
start=$(date +%s)
set +e
ctest --output-on-failure -j "$(nproc)" | tee "$log"
status=${PIPESTATUS[0]}
set -e
seconds=$(($(date +%s) - start))

# ctest's result lines: "  12/409 Test  #37: page_controls ......   Passed   98.12 sec".
echo
echo "The ten slowest tests:"
awk '/^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: / && $NF == "sec" {
       name = $0; sub(/^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: +/, "", name); sub(/ .*/, "", name)
       how = $0; sub(/ +[0-9.]+ sec$/, "", how); sub(/^.*[ .*]\.+(\*\*\*)?/, "", how); gsub(/^ +| +$/, "", how)
       printf "%10.2f s  %s (%s)\n", $(NF - 1), name, how
     }' "$log" | sort -rn | sed -n '1,10p'
echo "ctest took $((seconds / 60)) min $((seconds % 60)) s on $(nproc) cores"
echo
# ctest's closing lines once more, last: from its "N% tests passed" line on.
sed -n '/^[0-9]*% tests passed/,$p' "$log"
exit "$status"
