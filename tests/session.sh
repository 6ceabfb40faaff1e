#!/bin/sh
# Runs a command inside a private D-Bus session bus (one that starts no
# service on demand: tests/session-bus.conf) and, unless
# VELMORA_TEST_NO_X=1, a private Xvfb display. Nothing of the caller's desktop
# session is reached: DISPLAY and the bus address are replaced.
#
# usage: tests/session.sh <command> [args...]
set -eu

if [ "${VELMORA_TEST_NO_X:-0}" != "1" ]; then
    # -displayfd lets Xvfb pick a free display number and tell us which.
    # -noreset: by default the server resets when its last client leaves, and
    # a test that connects during that reset finds no display.
    fdfile=$(mktemp)
    Xvfb -displayfd 1 -screen 0 1600x1000x24 -nolisten tcp -noreset >"$fdfile" 2>/dev/null &
    xvfb_pid=$!
    trap 'kill $xvfb_pid 2>/dev/null || true; rm -f "$fdfile"' EXIT INT TERM
    i=0
    while [ ! -s "$fdfile" ]; do
        i=$((i + 1))
        if [ $i -gt 200 ]; then
            echo "session.sh: Xvfb did not start" >&2
            exit 1
        fi
        sleep 0.05
    done
    DISPLAY=":$(head -n1 "$fdfile")"
    export DISPLAY
fi

# Keep GTK away from accessibility buses and desktop portals of the host.
export NO_AT_BRIDGE=1
export GTK_USE_PORTAL=0
unset DBUS_SESSION_BUS_ADDRESS
# Nor the caller's proxy: the update client and the web view follow the
# system's proxy settings, and loopback traffic goes straight unless a test
# names a proxy itself. Without XDG_CURRENT_DESKTOP, GIO reads the proxy
# environment and not the desktop's settings.
unset http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY all_proxy ALL_PROXY XDG_CURRENT_DESKTOP

# Not exec: the EXIT trap must still stop Xvfb.
status=0
dbus-run-session --config-file="$(dirname "$0")/session-bus.conf" -- "$@" || status=$?
exit $status
