#!/bin/sh
# Where the bridge's calls spend their time, in two profiles of one
# bridge_bench run each (20,201 calls: the start page's one, 200 to warm up,
# 10,000 one at a time, 10,000 in flight):
#  1. perf's CPU-clock samples by thread, for the shell and its web processes
#     (a software clock, so it works where the machine offers no hardware
#     counters: `perf stat -e instructions true` tells);
#  2. callgrind's instruction counts in the shell, per call, for the shell's
#     own path of a call on each transport and for the command bridge itself.
# Not part of `make bench`: it takes a few minutes, mostly under callgrind.
#
# usage: bench/profile_bridge.sh [build-folder]
# With VELMORA_TEST_BRIDGE_CHANNEL=off the calls take WebKit user messages.
set -eu
build="${1:-build}"
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$build" && pwd)
"$root/scripts/apt-ensure.sh" profile_bridge linux-perf valgrind

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT INT TERM
calls=20201
shell="$build/tests/e2e/velmora_e2e"

echo "CPU samples by thread (perf, cpu-clock at 2 kHz, whole run):"
perf record -q -o "$out/perf.data" -e cpu-clock -F 2000 -- \
    "$root/tests/session.sh" "$build/bench/bridge_bench" "$shell" "$root/bench/pages" >"$out/bench.txt" 2>&1
grep '^round trip' "$out/bench.txt" || true
perf report -i "$out/perf.data" --no-children --sort pid,comm -g none --stdio 2>/dev/null |
    grep '%' | head -12

# The shell under callgrind, started in a session of its own so that it
# outlives bridge_bench's kill of the program it started, and ended with
# SIGTERM, on which callgrind writes its counts.
cat >"$out/shell.sh" <<EOF
#!/bin/sh
setsid valgrind --tool=callgrind --callgrind-out-file="$out/callgrind.out" "$shell" "\$@" &
echo \$! >"$out/valgrind.pid"
wait
EOF
chmod +x "$out/shell.sh"
"$root/tests/session.sh" "$build/bench/bridge_bench" "$out/shell.sh" "$root/bench/pages" >"$out/bench-callgrind.txt" 2>&1 || true
pid=$(cat "$out/valgrind.pid")
kill -TERM "$pid" 2>/dev/null || true
while kill -0 "$pid" 2>/dev/null; do sleep 1; done

echo
echo "instructions per call in the shell (callgrind, inclusive):"
callgrind_annotate --inclusive=yes "$out/callgrind.out" 2>/dev/null >"$out/annotate.txt"
# The channel's reader and writer (a call's way in and its answer's way
# out), the parts the user-message handler shares with it, WebKit's own
# reply, and the command bridge itself.
for f in 'BridgeChannel::Impl::on_input() [' 'page_call_from(' 'answer_page_call(' 'reply_fields(' \
         'webkit_user_message_send_reply [' 'webkit_user_message_new ['; do
    line=$(grep -F -m1 "$f" "$out/annotate.txt" || true)
    [ -n "$line" ] || continue
    echo "$line" | awk -v calls=$calls -v name="$f" '{
        gsub(",", "", $1); sub(/ \[$/, "", name); sub(/\($/, "", name)
        printf "  %-40s %8.0f\n", name, $1 / calls }'
done
