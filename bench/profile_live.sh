#!/bin/sh
# Where the time to the live application goes: one launch of the shell and
# one of a bare WebKitGTK window loading the production page directly, each
# under `strace -f` with timestamps, against the loopback HTTPS stand-in of
# the production server (bench/live-page). Prints, from the spawn, when each
# web engine process starts, each connection to the server, each request the
# server answers, and the page's own report of its load. strace slows every
# system call, so the times are longer than live_bench's; the order of the
# steps, and which of them wait for each other, is what this shows.
# Not part of `make bench`.
#
# usage: bench/profile_live.sh [build-folder]   (inside tests/session.sh, in a
#        private network namespace: the server takes the fixed port 47443)
# PROFILE_KEEP=<folder> keeps the traces and the server's log there.
set -eu
build="${1:-build}"
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$build" && pwd)
out=$(mktemp -d)
keep="${PROFILE_KEEP:-}"
trap 'kill $server 2>/dev/null || true; [ -z "$keep" ] || cp -a "$out"/. "$keep"/; rm -rf "$out"' EXIT INT TERM

# A CA of this run's own, trusted by both programs in a private mount
# namespace, and a certificate for localhost it signed.
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj '/CN=Velmora profile CA' \
    -keyout "$out/ca.key" -out "$out/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj '/CN=localhost' -keyout "$out/server.key" -out "$out/server.csr" 2>/dev/null
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' >"$out/san.cnf"
openssl x509 -req -in "$out/server.csr" -CA "$out/ca.pem" -CAkey "$out/ca.key" -CAcreateserial -days 1 \
    -extfile "$out/san.cnf" -out "$out/server.pem" 2>/dev/null
cat /etc/ssl/certs/ca-certificates.crt "$out/ca.pem" >"$out/bundle.pem"

python3 "$root/tests/support/standin_server.py" --port 47443 --log "$out/server.jsonl" \
    --pages "$root/bench/live-page" --cert "$out/server.pem" --key "$out/server.key" \
    --ready "$out/ready" --timestamps >/dev/null 2>&1 &
server=$!
while [ ! -e "$out/ready" ]; do sleep 0.05; done

profile() {
    name="$1"
    shift
    home="$out/home-$name"
    mkdir -p "$home"
    reports=$(grep -c '"/report"' "$out/server.jsonl" || true)
    start=$(date +%s.%N)
    HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
        unshare -m -- /bin/sh -c 'mount --bind "$0" /etc/ssl/certs/ca-certificates.crt && exec "$@"' \
        "$out/bundle.pem" strace -f --seccomp-bpf -ttt -qq -o "$out/strace-$name" \
        -e trace=execve,connect -e signal=none "$@" 2>/dev/null &
    pid=$!
    i=0
    while [ "$(grep -c '"/report"' "$out/server.jsonl" || true)" -le "$reports" ] && [ $i -lt 600 ]; do
        sleep 0.05
        i=$((i + 1))
    done
    sleep 0.5
    # strace outlives a signal of its own (it lets its tracee go): end the
    # program it runs, which ends the web engine's processes.
    kill $(cat /proc/"$pid"/task/"$pid"/children) 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    python3 - "$name" "$start" "$out/strace-$name" "$out/server.jsonl" "$reports" <<'EOF'
import json, re, sys
name, start, trace, log, skip = sys.argv[1], float(sys.argv[2]), sys.argv[3], sys.argv[4], int(sys.argv[5])
events = []
procs = {}
for line in open(trace):
    m = re.match(r"(\d+) +(\d+\.\d+) (.*)", line)
    if not m:
        continue
    pid, t, call = int(m.group(1)), float(m.group(2)), m.group(3)
    if call.startswith("execve(") and not call.rstrip().endswith("= -1"):
        prog = re.match(r'execve\("([^"]+)"', call).group(1).rsplit("/", 1)[-1]
        procs[pid] = prog
        events.append((t, "%s starts (pid %d)" % (prog, pid)))
    elif call.startswith("connect(") and "htons(47443)" in call:
        who = procs.get(pid, "thread %d" % pid)
        events.append((t, "connection to the server (%s)" % re.search(r"sa_family=(AF_INET6?)", call).group(1)))
served = 0
for r in map(json.loads, open(log)):
    if "t" not in r:
        continue
    if r.get("path") == "/report":
        served += 1
        if served <= skip:
            continue
        events.append((r["report"]["loaded_at"] / 1000, "the page reports its load"))
        events.append((r["report"]["time_origin"] / 1000, "the page's time origin (its navigation began)"))
        break
    if served == skip:
        events.append((r["t"], "server: %s %s" % (r.get("method"), r.get("path"))))
print("%s:" % name)
for t, what in sorted(events):
    if t >= start:
        print("  %7.1f ms  %s" % ((t - start) * 1000, what))
EOF
}

profile shell "$build/tests/e2e/velmora_e2e"
profile baseline "$build/bench/baseline_webview" "https://localhost:47443/"
