#!/bin/sh
# Cross-builds the Windows side with mingw-w64 into a build folder: installs
# what it needs, builds the libraries Debian ships only for Linux (once per
# deps folder) and configures and builds the folder. The Windows tier
# (scripts/test-windows.sh) builds build-windows/ with it, a release
# (scripts/release.sh) its own folder with its own configuration.
#
# The cross build runs the build-time programs (gen_config, embed_assets) of a
# native build folder: VELMORA_NATIVE_BUILD when it has them (make build makes
# them in build/), otherwise a tools-only native build in <folder>/host-tools.
#
# usage: scripts/build-windows.sh <build folder> [cmake options...]
#   VELMORA_NATIVE_BUILD  native build folder with the tools (default build)
#   VELMORA_WINDOWS_DEPS  folder of the mingw libraries (default <build folder>/deps)
#   VELMORA_JOBS          parallel compile jobs (default 2)
#   VELMORA_WEBVIEW2_BOOTSTRAPPER
#                         Microsoft's Evergreen WebView2 bootstrapper
#                         (MicrosoftEdgeWebview2Setup.exe), embedded in the
#                         NSIS installer (default: none)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -lt 1 ]; then
    echo "usage: $0 <build folder> [cmake options...]" >&2
    exit 2
fi
out=$1
shift
native=${VELMORA_NATIVE_BUILD:-$root/build}
deps=${VELMORA_WINDOWS_DEPS:-$out/deps}
jobs=${VELMORA_JOBS:-2}
export VELMORA_JOBS=$jobs

step() { echo "build-windows: $*"; }
bootstrapper=${VELMORA_WEBVIEW2_BOOTSTRAPPER:-}
case $bootstrapper in
"" | /*) ;;
*) bootstrapper=$PWD/$bootstrapper ;;
esac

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
"$root/scripts/build-windows-deps.sh" "$deps"

# --- the cross build --------------------------------------------------------------
step "building for Windows in $out"
cmake -S "$root" -B "$out" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-w64-x86_64.cmake" \
    -DVELMORA_WINDOWS_DEPS_PREFIX="$deps/prefix" \
    -DVELMORA_HOST_TOOLS_DIR="$native" \
    -DVELMORA_WEBVIEW2_BOOTSTRAPPER="$bootstrapper" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
nice -n 19 cmake --build "$out" -j "$jobs"
