#!/bin/sh
# Runs a Windows test executable under wine64 in the given Wine prefix,
# creating the prefix on first use. Quiet (WINEDEBUG=-all), without the
# Mono and Gecko installers a new prefix would otherwise offer, and without
# the crash debugger.
#
# Tests that open windows (tray, task dialogs) need an X display. Without
# DISPLAY the executable runs in a private Xvfb display of its own
# (tests/session.sh), and the prefix's Wine session is ended before that
# display goes; scripts/test-windows.sh instead runs the whole tier in one
# display.
#
# usage: tests/windows/wine-run.sh <prefix> <program.exe> [args...]
set -eu

here=$(cd "$(dirname "$0")" && pwd)
prefix=$1
shift

export WINEPREFIX="$prefix"
export WINEDEBUG=-all
export WINEARCH=win64
# winedbg disabled: a program that crashes then ends at once and its test
# fails, instead of waiting in the debugger until the test's time-out.
# winemenubuilder disabled: a shortcut a test's installer puts in the Start
# menu would otherwise become a menu entry of the Linux desktop, outside the
# prefix.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d;winemenubuilder.exe=d"
export WINELOADER=/usr/lib/wine/wine64
wine=$WINELOADER
wineserver=/usr/lib/wine/wineserver64
[ -x "$wineserver" ] || wineserver=/usr/lib/wine/wineserver

if [ -z "${DISPLAY:-}" ]; then
    exec "$here/../session.sh" sh -c '
        status=0
        "$0" "$@" || status=$?
        "'"$wineserver"'" -k 2>/dev/null || true
        exit $status' "$0" "$prefix" "$@"
fi

mkdir -p "$(dirname "$prefix")"
# Two tests starting at once must not both build the prefix.
(
    flock 9
    if [ ! -f "$prefix/system.reg" ]; then
        "$wine" wineboot -i >/dev/null 2>&1
        # One Wine virtual desktop for every program: it has a taskbar with
        # a notification area that shows balloons, and it needs no window
        # manager (Xvfb has none, and each hidden window would otherwise wait
        # two seconds for a withdrawal nobody performs).
        "$wine" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
        "$wine" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1280x800 /f >/dev/null 2>&1
        # The settings take effect in the next Wine session.
        "$wineserver" -k 2>/dev/null || true
        "$wineserver" -w 2>/dev/null || true
    fi
) 9>"$prefix.lock"

exec "$wine" "$@"
