#!/bin/sh
# Runs the benchmarks inside a private Xvfb display and D-Bus session.
set -eu
build="${1:-build}"
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$build" && pwd)
"$root/tests/session.sh" "$build/bench/startup_bench" "$build/tests/e2e/velmora_e2e" \
    "$build/bench/baseline_webview" "file://$root/dist/index.html?target=https://localhost:47443" "${RUNS:-5}"
"$root/tests/session.sh" "$build/bench/live_bench" "$build/tests/e2e/velmora_e2e" \
    "$build/bench/baseline_webview" "$root/bench/live-page" "${LIVE_RUNS:-15}"
"$root/tests/session.sh" "$build/bench/bridge_bench" "$build/tests/e2e/velmora_e2e" "$root/bench/pages"
"$root/bench/installed_size.sh" "$build"
"$build/bench/download_bench" "${DOWNLOAD_MIB:-256}" "${RUNS:-3}"
"$build/bench/verify_bench" "${VERIFY_MIB:-256}" "${RUNS:-3}"
