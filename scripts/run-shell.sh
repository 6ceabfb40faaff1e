#!/bin/sh
# Starts the shell. Without a display it first starts an Xvfb display and
# says which; without a session bus it runs inside a private one, so the tray
# has a bus to talk to.
set -eu
shell="$1"
shift

if [ -z "${DISPLAY:-}" ]; then
    fdfile=$(mktemp)
    Xvfb -displayfd 1 -screen 0 1600x1000x24 -nolisten tcp -noreset >"$fdfile" 2>/dev/null &
    xvfb=$!
    trap 'kill $xvfb 2>/dev/null || true; rm -f "$fdfile"' EXIT INT TERM
    while [ ! -s "$fdfile" ]; do sleep 0.05; done
    DISPLAY=":$(head -n1 "$fdfile")"
    export DISPLAY
    echo "run-shell: DISPLAY was not set, so the shell runs on a new Xvfb display $DISPLAY"
    echo "run-shell: look at it with: DISPLAY=$DISPLAY import -window root shot.png"
fi

status=0
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    dbus-run-session -- "$shell" "$@" || status=$?
else
    "$shell" "$@" || status=$?
fi
exit $status
