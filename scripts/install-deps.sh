#!/bin/sh
# Installs the Debian packages the build and the tests need. Idempotent: when
# everything is present it only runs one dpkg query and returns.
set -eu

PACKAGES="
build-essential cmake pkg-config ninja-build
libgtk-3-dev libwebkit2gtk-4.1-dev
nlohmann-json3-dev libsodium-dev libbrotli-dev brotli libidn2-dev
libcurl4-openssl-dev libzip-dev libsecret-1-dev
googletest libgtest-dev libgmock-dev
xvfb xauth dbus dbus-x11 xdotool imagemagick at-spi2-core
gnome-keyring minisign openssl python3
"

if [ "${1:-}" = "--list" ]; then
    echo $PACKAGES
    exit 0
fi

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

# The browser tier needs Node.js and npm; any recent ones on PATH will do,
# Debian's otherwise.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
    missing="$missing nodejs npm"
fi

if [ -z "$missing" ]; then
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: missing packages:$missing" >&2
    echo "install-deps: run as root (or install them) and try again" >&2
    exit 1
fi

echo "install-deps: installing$missing"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# shellcheck disable=SC2086
apt-get install -y -qq --no-install-recommends $missing
