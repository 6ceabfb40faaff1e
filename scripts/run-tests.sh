#!/bin/sh
# Runs every test tier that exists: unit, integration and end-to-end through
# CTest, then the start page's browser tier.
set -eu
build="${1:-build}"
root=$(cd "$(dirname "$0")/.." && pwd)

status=0
(cd "$build" && ctest --output-on-failure -j "$(nproc)") || status=1

if [ -x "$root/tests/web/run.sh" ]; then
    "$root/tests/web/run.sh" || status=1
fi

exit $status
