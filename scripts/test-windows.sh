#!/bin/sh
# The Windows side, start to end: installs what it needs, builds the
# libraries Debian ships only for Linux (once per deps folder), cross-builds
# every feature library, the Win32 ports and their tests with mingw-w64 into
# build-windows/, and runs the tests under wine64 in a new Wine prefix inside
# a private Xvfb display. Exits non-zero when anything fails.
#
# The cross build runs the build-time programs (gen_config, embed_assets) of a
# native build folder: build/ when it has them (make build makes them),
# otherwise a tools-only native build in build-windows/host-tools.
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
jobs=${VELMORA_JOBS:-2}
export VELMORA_JOBS=$jobs

step() { echo "test-windows: $*"; }
started=$(date +%s)

"$root/scripts/install-windows-deps.sh"

# --- native build-time programs -------------------------------------------------
has_tools() {
    { [ -x "$1/tools/gen_config" ] || [ -x "$1/gen_config" ]; } &&
        { [ -x "$1/tools/embed_assets/embed_assets" ] || [ -x "$1/tools/embed_assets" ] || [ -x "$1/embed_assets" ]; }
}
if ! has_tools "$native"; then
    native=$out/host-tools
    step "building the native build-time programs in $native"
    "$root/scripts/install-deps.sh"
    cmake -S "$root" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_TESTS=OFF >/dev/null
fi
# Built, or brought up to date: the cross build runs them on today's sources.
nice -n 19 cmake --build "$native" -j "$jobs" --target gen_config embed_assets >/dev/null

# --- libraries for mingw, from Debian's sources ----------------------------------
"$root/scripts/build-windows-deps.sh" "$out/deps"

# --- the cross build --------------------------------------------------------------
step "building for Windows in $out"
cmake -S "$root" -B "$out" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-w64-x86_64.cmake" \
    -DVELMORA_WINDOWS_DEPS_PREFIX="$out/deps/prefix" \
    -DVELMORA_HOST_TOOLS_DIR="$native" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
nice -n 19 cmake --build "$out" -j "$jobs"
built=$(date +%s)
if $build_only; then
    step "built in $((built - started)) s: $out/app/windows/velmora.exe and its installer $out/app/windows/Velmora-<version>-setup.exe"
    exit 0
fi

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
