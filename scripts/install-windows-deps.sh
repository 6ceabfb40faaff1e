#!/bin/sh
# Installs the Debian packages the Windows side needs: the mingw-w64 cross
# compiler (the posix thread model, whose libstdc++ has std::thread and
# std::mutex); Wine, Xvfb and dbus to run the Windows tests (in
# tests/session.sh); dpkg-dev for `apt-get source` and the autotools that
# regenerate libsodium's configure script (Debian's source package carries
# configure.ac only); the header-only JSON library the bridge shares with the
# Linux build, GoogleTest's sources, and zlib built for mingw (libzip, built
# from Debian's source, needs it); NSIS's makensis, which builds the
# installer the update-installation tests start, and minisign, which signs
# the packages they install; ImageMagick, which makes the shell's icon file;
# osslsigncode, which code-signs a release's installers and program; 7-Zip,
# which opens the installer for the test of what its files import and for
# the release tests; msitools' wixl, which builds the per-machine Windows
# Installer package, and msitools' msibuild, msiinfo and msiextract, which
# finish it and read it back in the tests.
# Idempotent: when everything is present it only
# runs one dpkg query each and returns.
set -eu

PACKAGES="
cmake ninja-build pkg-config
g++-mingw-w64-x86-64-posix
wine wine64
xvfb xauth dbus
dpkg-dev make autoconf automake libtool
nlohmann-json3-dev googletest
libz-mingw-w64-dev
nsis minisign
imagemagick
osslsigncode p7zip-full
wixl msitools
"

if [ "${1:-}" = "--list" ]; then
    echo $PACKAGES
    exit 0
fi

# shellcheck disable=SC2086
exec "$(dirname "$0")/apt-ensure.sh" install-windows-deps $PACKAGES
