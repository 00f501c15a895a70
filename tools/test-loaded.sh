#!/usr/bin/env bash
# tools/test.sh on a loaded machine: busy loops keep half the cores (of those this shell may use)
# busy for the whole run, as other work on a shared machine would. The loops end with the script,
# however it ends; the exit code is tools/test.sh's.
#   tools/test-loaded.sh            (under taskset -c ..., the half of those cores)
set -uo pipefail
cd "$(dirname "$0")/.."

source tools/busy-loops.sh
echo "test-loaded: $busy busy loops beside the suite on $(nproc) cores"

bash tools/test.sh
