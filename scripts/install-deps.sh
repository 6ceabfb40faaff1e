#!/bin/sh
# Installs the Debian packages the build and the tests need. Idempotent: when
# everything is present it only runs one dpkg query and returns.
# glib-networking gives GIO the proxy resolvers the update client asks (the
# desktop's settings, PAC, the proxy environment); gsettings-desktop-schemas
# holds the desktop's proxy settings the tests write to a private backend.
set -eu

PACKAGES="
build-essential cmake pkg-config ninja-build
libgtk-3-dev libwebkit2gtk-4.1-dev
nlohmann-json3-dev libsodium-dev libbrotli-dev brotli libidn2-dev
libcurl4-openssl-dev libzip-dev libsecret-1-dev
glib-networking gsettings-desktop-schemas
googletest libgtest-dev libgmock-dev
xvfb xauth dbus dbus-x11 xdotool imagemagick at-spi2-core
gnome-keyring minisign openssl python3
dpkg-dev lintian desktop-file-utils appstream
rsync git
"

# The dictionaries the shell spell-checks the application's English, French
# and Arabic with; the package recommends the same list.
PACKAGES="$PACKAGES $(cat "$(dirname "$0")/../packaging/linux/spelling-dictionaries")"

if [ "${1:-}" = "--list" ]; then
    echo $PACKAGES
    exit 0
fi

# The browser tier needs Node.js and npm; any recent ones on PATH will do,
# Debian's otherwise.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
    PACKAGES="$PACKAGES nodejs npm"
fi

# shellcheck disable=SC2086
exec "$(dirname "$0")/apt-ensure.sh" install-deps $PACKAGES
