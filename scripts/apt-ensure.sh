#!/bin/sh
# Installs whichever of the given Debian packages are missing. When all are
# present it only queries dpkg and returns, so callers run it every time.
#
# usage: scripts/apt-ensure.sh <who> <package>...
set -eu
who="$1"
shift

missing=""
for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

if [ -z "$missing" ]; then
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "$who: missing packages:$missing" >&2
    echo "$who: run as root (or install them) and try again" >&2
    exit 1
fi

echo "$who: installing$missing"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# shellcheck disable=SC2086
apt-get install -y -qq --no-install-recommends $missing
