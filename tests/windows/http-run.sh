#!/bin/sh
# Runs a Windows test executable (through wine-run.sh) against the loopback
# update server, tests/support/update_server.py, for the HTTP client tests.
#
# It makes a test CA and server certificates with openssl, starts the server
# on free ports of 127.0.0.1 with one listener per certificate and one for
# plain http, and tells the program where everything is through the
# environment (paths in Windows form, Z: being Wine's view of /):
#
#   VELMORA_HTTP_PORT_TRUSTED     https, certificate for 127.0.0.1/localhost by the test CA
#   VELMORA_HTTP_PORT_UNTRUSTED   https, the same names from a CA nobody trusts
#   VELMORA_HTTP_PORT_OTHER_HOST  https, the test CA's certificate for example.test only
#   VELMORA_HTTP_PORT_EXPIRED     https, the test CA's certificate that has expired
#   VELMORA_HTTP_PORT_PLAIN       plain http
#   VELMORA_HTTP_PORT_TLS11       https, the trusted certificate over TLS 1.1 and nothing newer
#   VELMORA_HTTP_LOG              the server's request log (JSON lines)
#   VELMORA_HTTP_FILES            the folder served at /files/ (manifest.json is an
#                                 update manifest, proxy.pac a PAC file that sends
#                                 everything but 127.0.0.1 through the open proxy)
#
# and a recording proxy, tests/support/connect_proxy.py, on 127.0.0.1:
#
#   VELMORA_PROXY_PORT_OPEN       tunnels CONNECT and forwards plain GETs
#   VELMORA_PROXY_PORT_NTLM       asks every request for Windows sign-in (407 NTLM/Negotiate)
#   VELMORA_PROXY_PORT_FORBID     answers 403
#   VELMORA_PROXY_PORT_CLOSE      closes without a word
#   VELMORA_PROXY_PORT_DOWN       a port where nothing listens
#   VELMORA_PROXY_LOG             the proxy's log of every request (JSON lines)
#
# With VELMORA_HTTP_PRODUCTION_HOST set to a host name, one more listener
# answers for that host on port 443 (a certificate for it from the test
# CA), and the host is mapped to 127.0.0.1 in the private mount namespace
# below: a shell built with the real configuration then reaches its
# production server on loopback.
#
# Wine builds its trusted roots from the host's CA bundle when a program
# first asks for them. The program runs in a private mount namespace where
# /etc/ssl/certs/ca-certificates.crt is the system bundle plus the test CA,
# so the test CA is trusted by the real certificate checks (needs root).
#
# usage: tests/windows/http-run.sh <prefix> <program.exe> [args...]
set -eu

here=$(cd "$(dirname "$0")" && pwd)
server_script=$here/../support/update_server.py
proxy_script=$here/../support/connect_proxy.py
system_bundle=/etc/ssl/certs/ca-certificates.crt
prefix=$1
shift

work=$(mktemp -d /tmp/velmora-winhttp-XXXXXX)
server_pid=
proxy_pid=
cleanup() {
    for pid in $server_pid $proxy_pid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# --- certificates ------------------------------------------------------------------
make_ca() { # name subject
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$2" \
        -keyout "$work/$1.key" -out "$work/$1.pem" 2>/dev/null
}
issue() { # name ca san days (a negative number of days: expired when issued)
    openssl req -newkey rsa:2048 -nodes -subj "/CN=$1" -keyout "$work/$1.key" -out "$work/$1.csr" 2>/dev/null
    printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$3" >"$work/$1.cnf"
    openssl x509 -req -in "$work/$1.csr" -CA "$work/$2.pem" -CAkey "$work/$2.key" -CAcreateserial \
        -days "$4" -extfile "$work/$1.cnf" -out "$work/$1.pem" 2>/dev/null
}
make_ca ca "Velmora Test CA"
make_ca stranger "Velmora Untrusted CA"
# Wine's certificate check compares the server name with the DNS names of
# the certificate only, not with its IP addresses: 127.0.0.1 is listed as a
# DNS name as well (Windows matches either).
loopback_names="DNS:localhost,DNS:127.0.0.1,IP:127.0.0.1"
issue trusted ca "$loopback_names" 2
issue untrusted stranger "$loopback_names" 2
issue other-host ca "DNS:example.test" 2
issue expired ca "$loopback_names" -1
cat "$system_bundle" "$work/ca.pem" >"$work/bundle.pem"
production_host=${VELMORA_HTTP_PRODUCTION_HOST:-}
production_listener=
cp /etc/hosts "$work/hosts"
if [ -n "$production_host" ]; then
    issue production ca "DNS:$production_host" 2
    # (the work folder's path holds no space)
    production_listener="--https 443 $work/production.pem $work/production.key"
    printf '127.0.0.1 localhost %s\n::1 localhost\n' "$production_host" >"$work/hosts"
fi

# --- files served ------------------------------------------------------------------
mkdir "$work/files"
# A few MB that do not end on a read-buffer boundary.
head -c 3145735 /dev/urandom >"$work/files/large.bin"
python3 -c 'import json; print(json.dumps({"version": "1.2.3", "notes": "x" * 1000}))' >"$work/files/small.json"

# --- the server ----------------------------------------------------------------------
# Free ports, chosen by the system; the server binds them a moment later.
ports=$(python3 -c '
import socket
socks = [socket.socket() for _ in range(11)]
for s in socks:
    s.bind(("127.0.0.1", 0))
print(" ".join(str(s.getsockname()[1]) for s in socks))')
read -r trusted untrusted other_host expired plain tls11 proxy_open proxy_ntlm proxy_forbid proxy_close proxy_down <<EOF
$ports
EOF
python3 -c 'import json, sys; print(json.dumps({"version": "1.2.3", "url": "https://127.0.0.1:" + sys.argv[1] + "/files/large.bin", "signature": "c2ln"}))' \
    "$trusted" >"$work/files/manifest.json"
cat >"$work/files/proxy.pac" <<EOF
function FindProxyForURL(url, host) {
    if (host == "127.0.0.1") return "DIRECT";
    return "PROXY 127.0.0.1:$proxy_open";
}
EOF

python3 "$server_script" --log "$work/log.jsonl" --files "$work/files" \
    --https "$trusted" "$work/trusted.pem" "$work/trusted.key" \
    --https "$untrusted" "$work/untrusted.pem" "$work/untrusted.key" \
    --https "$other_host" "$work/other-host.pem" "$work/other-host.key" \
    --https "$expired" "$work/expired.pem" "$work/expired.key" \
    --https-tls11 "$tls11" "$work/trusted.pem" "$work/trusted.key" \
    --http "$plain" $production_listener >"$work/server.out" 2>"$work/server.err" &
server_pid=$!
python3 "$proxy_script" --log "$work/proxy.jsonl" \
    --listen "$proxy_open" open --listen "$proxy_ntlm" ntlm \
    --listen "$proxy_forbid" forbid --listen "$proxy_close" close >"$work/proxy.out" 2>"$work/proxy.err" &
proxy_pid=$!
for what in server proxy; do
    if [ "$what" = server ]; then pid=$server_pid; else pid=$proxy_pid; fi
    tries=0
    until grep -q '^ready$' "$work/$what.out" 2>/dev/null; do
        if ! kill -0 "$pid" 2>/dev/null || [ "$tries" -ge 200 ]; then
            echo "http-run: the $what did not start:" >&2
            cat "$work/$what.err" >&2
            exit 1
        fi
        tries=$((tries + 1))
        sleep 0.1
    done
done

windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }
export VELMORA_HTTP_PORT_TRUSTED="$trusted"
export VELMORA_HTTP_PORT_UNTRUSTED="$untrusted"
export VELMORA_HTTP_PORT_OTHER_HOST="$other_host"
export VELMORA_HTTP_PORT_EXPIRED="$expired"
export VELMORA_HTTP_PORT_PLAIN="$plain"
export VELMORA_HTTP_PORT_TLS11="$tls11"
export VELMORA_HTTP_LOG="$(windows_path "$work/log.jsonl")"
export VELMORA_HTTP_FILES="$(windows_path "$work/files")"
export VELMORA_PROXY_PORT_OPEN="$proxy_open"
export VELMORA_PROXY_PORT_NTLM="$proxy_ntlm"
export VELMORA_PROXY_PORT_FORBID="$proxy_forbid"
export VELMORA_PROXY_PORT_CLOSE="$proxy_close"
export VELMORA_PROXY_PORT_DOWN="$proxy_down"
export VELMORA_PROXY_LOG="$(windows_path "$work/proxy.jsonl")"

status=0
unshare -m -- /bin/sh -c 'mount --bind "$0" "$1" && mount --bind "$2" /etc/hosts && shift 2 && exec "$@"' \
    "$work/bundle.pem" "$system_bundle" "$work/hosts" "$here/wine-run.sh" "$prefix" "$@" || status=$?
exit $status
