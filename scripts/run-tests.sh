#!/bin/sh
# Runs every test tier that exists: unit, integration and end-to-end through
# CTest, the start page's browser tier, then the Windows tier under Wine.
set -eu
build="${1:-build}"
root=$(cd "$(dirname "$0")/.." && pwd)

# The test release (release.build) builds the Windows installer as well:
# what that needs is installed before any test runs, since apt would find
# the package database locked by the tests that install packages, or lock
# them out.
"$root/scripts/install-windows-deps.sh"

status=0
(cd "$build" && ctest --output-on-failure -j "$(nproc)") || status=1

if [ -x "$root/tests/web/run.sh" ]; then
    "$root/tests/web/run.sh" || status=1
fi

# The Windows side: cross-built with mingw-w64, its tests run under Wine.
VELMORA_NATIVE_BUILD=$(cd "$build" && pwd) "$root/scripts/test-windows.sh" || status=1

exit $status
