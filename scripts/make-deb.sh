#!/bin/sh
# Builds the Debian package of the shell: its own Release build (marked as
# installer kind "deb" for the updater, with Debian's own flags and link-time
# optimisation), the install rules into a staging folder, stripped binaries,
# Depends computed by dpkg-shlibdeps, then dpkg-deb and lintian (no errors
# allowed).
#
# usage: scripts/make-deb.sh [build folder, default build]
#   VELMORA_APP_CONFIG  the application configuration to build with
#                       (default app.config.json; a release passes its own)
# Prints the path of the .deb as its last line.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
config=${VELMORA_APP_CONFIG:-$root/app.config.json}
build=${1:-build}
mkdir -p "$build"
build=$(cd "$build" && pwd)
out=$build/package
jobs=${VELMORA_JOBS:-$(nproc)}

say() { echo "make-deb: $*" >&2; }

"$root/scripts/install-deps.sh" >&2

field() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$config" "$1"; }
package=$(field packageName)
version=$("$root/scripts/deb-version.sh" "$(field version)")
description=$(field description)
arch=$(dpkg --print-architecture)
deb=$out/${package}_${version}_${arch}.deb

# Link-time optimisation, Debian's own option for it (dpkg-buildflags'
# optimize=+lto, the default of Ubuntu's packages): the whole shell is
# optimised as one program, so what no caller reaches and the copies that
# each file's inlining made are left out. A caller's own options come after
# it, so DEB_BUILD_MAINT_OPTIONS=optimize=-lto turns it off again.
DEB_BUILD_MAINT_OPTIONS="optimize=+lto${DEB_BUILD_MAINT_OPTIONS:+ $DEB_BUILD_MAINT_OPTIONS}"
export DEB_BUILD_MAINT_OPTIONS

say "building $package $version ($arch) in $out/build"
# Debian's own flags decide the optimisation (-O2), as for every package of
# the distribution: CMake's Release flags would put -O3 after them, which
# makes the shell larger for nothing it does measurably faster (it waits on
# the web engine, the network and the user). Release's NDEBUG stays.
cmake -S "$root" -B "$out/build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS_RELEASE=-DNDEBUG \
    -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
    -DVELMORA_BUILD_TESTS=OFF \
    -DVELMORA_INSTALLER_KIND=deb \
    -DVELMORA_APP_CONFIG="$config" \
    -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
    -DCMAKE_SHARED_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
nice -n 10 cmake --build "$out/build" -j "$jobs" --target velmora velmora-bridge-webext velmora_icons >&2

stage=$out/stage
rm -rf "$stage"
DESTDIR=$stage cmake --install "$out/build" >/dev/null
private=$stage/usr/lib/velmora
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$private/velmora" "$private"/webext/*.so

doc=$stage/usr/share/doc/$package
mkdir -p "$doc"
cp "$root/packaging/linux/copyright" "$doc/copyright"
date=$(date -R -d "@${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)}")
{
    printf '%s (%s) unstable; urgency=medium\n\n' "$package" "$version"
    printf '  * Release %s.\n\n' "$version"
    printf ' -- Corvantis Health Software <desktop@velmora.example>  %s\n' "$date"
} | gzip -9n >"$doc/changelog.gz"
chmod 0644 "$doc/copyright" "$doc/changelog.gz"

# dpkg-shlibdeps reads the package's name from a debian/control of its own.
shlibs=$out/shlibs
rm -rf "$shlibs"
mkdir -p "$shlibs/debian"
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$package" "$package" >"$shlibs/debian/control"
depends=$(cd "$shlibs" && dpkg-shlibdeps -O "$private/velmora" "$private"/webext/*.so 2>/dev/null |
          sed -n 's/^shlibs:Depends=//p')
# libcurl is opened by the update client when it first runs, not linked, so
# dpkg-shlibdeps cannot see it: the package its shlibs file names.
curl_depends=$(grep -h '^libcurl 4 ' /var/lib/dpkg/info/*.shlibs 2>/dev/null | head -n1 | cut -d' ' -f3-)
if [ -z "$curl_depends" ]; then
    echo "make-deb.sh: no shlibs entry for libcurl.so.4 (is libcurl4-openssl-dev installed?)" >&2
    exit 1
fi
depends="$depends, $curl_depends"

# The spell-checking dictionaries of the application's languages, the same
# list scripts/install-deps.sh installs.
dictionaries=$(paste -sd, "$root/packaging/linux/spelling-dictionaries" | sed 's/,/, /g')

mkdir -p "$stage/DEBIAN"
installed_size=$(du -sk --exclude=DEBIAN "$stage" | cut -f1)
cat >"$stage/DEBIAN/control" <<CONTROL
Package: $package
Version: $version
Architecture: $arch
Maintainer: Corvantis Health Software <desktop@velmora.example>
Installed-Size: $installed_size
Depends: $depends
Recommends: gnome-keyring | keepassxc, $dictionaries
Section: web
Priority: optional
Homepage: https://app.velmora.example
Description: $description
 Velmora runs the clinic's Velmora web application in its own window with
 the system web view, keeps it in the system tray, shows its notifications
 on the desktop, and keeps the downtime mode's keys in the desktop's secret
 store so that the practice can go on working while the service is down.
CONTROL
(cd "$stage" && find usr -type f -exec md5sum {} + | sort -k2) >"$stage/DEBIAN/md5sums"
chmod 0644 "$stage/DEBIAN/control" "$stage/DEBIAN/md5sums"

mkdir -p "$out"
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
say "lintian $deb"
lintian --fail-on error --info "$deb" >&2
echo "$deb"
