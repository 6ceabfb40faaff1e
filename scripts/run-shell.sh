#!/bin/sh
# Starts the shell. Without a display it first starts an Xvfb display (and
# says so); without a session bus it runs inside a private one, so the tray
# and notifications have a bus to talk to.
set -eu
shell="$1"
shift

if [ -z "${DISPLAY:-}" ]; then
    echo "run-shell: no DISPLAY; starting an Xvfb display (look at it with a VNC-less screenshot: DISPLAY=:99 import -window root shot.png)"
    Xvfb :99 -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb=$!
    trap 'kill $xvfb 2>/dev/null || true' EXIT INT TERM
    DISPLAY=:99
    export DISPLAY
    sleep 1
fi

if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    dbus-run-session -- "$shell" "$@"
else
    "$shell" "$@"
fi
