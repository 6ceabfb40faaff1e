#!/bin/sh
# The Windows side, start to end: cross-builds every feature library, the
# Win32 ports and their tests with mingw-w64 into build-windows/
# (scripts/build-windows.sh, which installs what it needs and builds the
# libraries Debian ships only for Linux once), and runs the tests under
# wine64 in a new Wine prefix inside a private Xvfb display. Exits non-zero
# when anything fails.
#
# usage: scripts/test-windows.sh [--build-only]
#   --build-only          build (the shell, its installer, the tests) and stop
#   VELMORA_NATIVE_BUILD  native build folder with the tools (default build)
#   VELMORA_JOBS          parallel compile jobs (default 2)
set -eu

build_only=false
case "${1:-}" in
--build-only) build_only=true ;;
"") ;;
*) echo "usage: $0 [--build-only]" >&2; exit 2 ;;
esac

root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build-windows
native=${VELMORA_NATIVE_BUILD:-$root/build}
# The test run's release, which windows.release installs under Wine: made by
# the native tier's release.build before, or here.
test_release=$native/release-test/1.4.0
jobs=${VELMORA_JOBS:-2}
export VELMORA_JOBS=$jobs

step() { echo "test-windows: $*"; }
started=$(date +%s)

"$root/scripts/build-windows.sh" "$out" -DVELMORA_TEST_RELEASE_DIR="$test_release"
built=$(date +%s)
if $build_only; then
    step "built in $((built - started)) s: $out/app/windows/velmora.exe, its installer $out/app/windows/Velmora-<version>-setup.exe and its package $out/app/windows/Velmora-<version>-x64.msi"
    exit 0
fi
VELMORA_WINDOWS_DEPS=$out/deps "$root/tests/release/make-test-release.sh" "$native"

# --- the tests under Wine ----------------------------------------------------------
# A new prefix for every run: nothing a previous run stored (credentials,
# files in the profile) is there.
prefix=$out/wine-prefix
rm -rf "$prefix" "$prefix.lock"
step "running the Windows tests under wine64 (prefix $prefix)"
status=0
"$root/tests/session.sh" sh -c '
    status=0
    ctest --test-dir "$1" --output-on-failure -j "$2" || status=$?
    # The prefix'"'"'s Wine session is bound to this display: end it first.
    WINEPREFIX="$3" /usr/lib/wine/wineserver64 -k 2>/dev/null || true
    exit $status' sh "$out" "$jobs" "$prefix" || status=$?

finished=$(date +%s)
step "build $((built - started)) s, tests $((finished - built)) s"
exit $status
