#!/bin/sh
# Runs each libFuzzer harness of a fuzz build for a bounded time, one after
# the other, and prints the executions and findings of each at the end.
#
# usage: fuzz/run.sh <build folder> [seconds per harness]
#
# The checked-in seeds (fuzz/corpus/<harness>/) are only read; what a run
# adds goes to <build>/fuzz-corpus/<harness>/ and is used again next time.
# Findings (crash-*, leak-*, timeout-*, oom-*) go to
# <build>/fuzz-findings/<harness>/, the full output to <build>/fuzz-logs/.
set -eu

build="$1"
seconds="${2:-60}"
here="$(cd "$(dirname "$0")" && pwd)"
harnesses="manifest minisign zip page_input bridge_frame"

# Any sanitizer report is a finding; UBSan's with the stack that led to it.
symbolizer=/usr/lib/llvm-19/bin/llvm-symbolizer
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:external_symbolizer_path=$symbolizer"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:external_symbolizer_path=$symbolizer"

# The ZIP harness writes and removes a folder for every input: in memory
# that is twenty times faster than on disk.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    export TMPDIR=/dev/shm
fi

summary=""
found=0
for h in $harnesses; do
    exe="$build/fuzz/${h}_fuzz"
    work="$build/fuzz-corpus/$h"
    findings="$build/fuzz-findings/$h"
    log="$build/fuzz-logs/$h.log"
    rm -rf "$findings"
    mkdir -p "$work" "$findings" "$(dirname "$log")"
    echo "fuzz: $h for ${seconds}s"
    status=0
    # -timeout: one input running this long is a hang; -max_len bounds the
    # inputs the fuzzer makes up (the seeds are far smaller).
    "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
        -print_final_stats=1 -artifact_prefix="$findings/" "$work" "$here/corpus/$h" >"$log" 2>&1 || status=$?
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
    took="$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -n 1)"
    corpus="$(find "$work" -type f | wc -l)"
    n="$(find "$findings" -type f | wc -l)"
    if [ "$status" -ne 0 ] && [ "$n" -eq 0 ]; then
        n=1  # ended without saving an input (e.g. the harness could not start)
    fi
    found=$((found + n))
    line="$(printf '%-11s %10s executions in %4ss, corpus %5s, findings %s' \
        "$h" "${runs:-?}" "${took:-?}" "$corpus" "$n")"
    summary="$summary$line
"
    if [ "$n" -ne 0 ]; then
        echo "fuzz: $h found something (exit $status); see $log"
        grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error)' "$log" | head -n 5 || true
        find "$findings" -type f | sed 's/^/  /'
    fi
done

echo
echo "fuzz summary (${seconds}s per harness):"
printf '%s' "$summary"
if [ "$found" -ne 0 ]; then
    echo "fuzz: $found finding(s)"
    exit 1
fi
echo "fuzz: no findings"
