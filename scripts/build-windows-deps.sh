#!/bin/sh
# Builds, for mingw-w64, the libraries that Debian ships only for Linux:
# libsodium, the Brotli decoder and libzip from Debian's own source packages
# (`apt-get source`), GoogleTest from the sources of Debian's googletest
# package, and stages the header-only JSON library next to them. Nothing is
# fetched from anywhere but the Debian archive.
#
# Everything lands in one prefix, <deps>/prefix, which the toolchain file
# cmake/toolchain-mingw-w64-x86_64.cmake searches. Each library is built once:
# a stamp records what it was built from (source version, compiler, this
# script), and a later run whose stamp matches does nothing for it.
#
# usage: scripts/build-windows-deps.sh [deps folder, default build-windows/deps]
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
deps=${1:-$root/build-windows/deps}
mkdir -p "$deps"
deps=$(cd "$deps" && pwd)
prefix=$deps/prefix
src=$deps/src
toolchain=$root/cmake/toolchain-mingw-w64-x86_64.cmake
triple=x86_64-w64-mingw32
jobs=${VELMORA_JOBS:-2}
mkdir -p "$prefix/lib/pkgconfig" "$prefix/include" "$src"

say() { echo "build-windows-deps: $*"; }

# What every stamp shares: this script, the toolchain file (comments aside)
# and the compiler they drive. A stamp holds what a library was built from
# and this key; while the key matches, the library stays as it is (remove
# build-windows/deps to pick up a newer Debian source).
common_key="$(grep -hv '^[[:space:]]*#' "$0" "$toolchain" | sha256sum | cut -c1-16) $($triple-g++-posix -dumpfullversion 2>/dev/null)"

is_built() { # name
    [ -f "$deps/$1.stamp" ] && [ "$(cut -d' ' -f2- "$deps/$1.stamp")" = "$common_key" ]
}
mark_built() { # name what-it-was-built-from
    echo "$2 $common_key" >"$deps/$1.stamp"
}

# --- Debian source packages ----------------------------------------------------

# apt-get source needs a deb-src entry. When the machine has none, one is added
# beside the binary entries, mirroring each "Types: deb" stanza of Debian's own
# deb822 file (or each "deb" line of a one-line sources.list).
ensure_deb_src() {
    if [ -n "$(apt-cache showsrc libsodium brotli 2>/dev/null)" ]; then
        return
    fi
    if ! grep -Eqs '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list; then
        if [ "$(id -u)" -ne 0 ]; then
            say "no deb-src entry for apt-get source; run as root once" >&2
            exit 1
        fi
        if [ -f /etc/apt/sources.list.d/debian.sources ]; then
            say "adding deb-src stanzas (/etc/apt/sources.list.d/debian-src.sources)"
            sed -n 's/^Types: deb$/Types: deb-src/; /^Types:/,/^$/p' \
                /etc/apt/sources.list.d/debian.sources >/etc/apt/sources.list.d/debian-src.sources
        elif [ -f /etc/apt/sources.list ]; then
            say "adding deb-src lines (/etc/apt/sources.list.d/debian-src.list)"
            sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >/etc/apt/sources.list.d/debian-src.list
        else
            say "no Debian package source found to mirror as deb-src" >&2
            exit 1
        fi
    fi
    apt-get update -qq
}

# Unpacks Debian's source package $1 (with Debian's patches applied) into
# $src and prints "<folder> <version>". The newest version is tried first;
# when the archive lists a version without serving its files (a security
# suite without sources, say), the release's own version is taken instead.
fetch_source() {
    name=$1
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    for target in "$name" ${codename:+"$name/$codename"}; do
        dsc=$(apt-get source --print-uris -qq "$target" 2>/dev/null |
              sed -n "s/^'[^']*' \(${name}_[^ ]*\.dsc\) .*/\1/p")
        [ -n "$dsc" ] || continue
        version=${dsc#"${name}_"}
        version=${version%.dsc}
        dir=$src/$name-${version%-*}
        rm -rf "$dir"
        if (cd "$src" && apt-get source -qq "$target" >"$deps/$name-source.log" 2>&1) && [ -d "$dir" ]; then
            echo "$dir $version"
            return
        fi
    done
    say "apt-get source $name failed:" >&2
    cat "$deps/$name-source.log" >&2 2>/dev/null || true
    exit 1
}

# --- libsodium -------------------------------------------------------------------

build_libsodium() {
    if is_built libsodium; then return; fi
    fetched=$(fetch_source libsodium)
    dir=${fetched%% *}
    version=${fetched#* }
    say "building libsodium $version"
    rm -rf "$dir/_build-mingw"
    mkdir -p "$dir/_build-mingw"
    (
        cd "$dir"
        # Debian's source carries configure.ac only; its package build runs
        # autoreconf too.
        [ -x configure ] || autoreconf -fi >autoreconf.log 2>&1 || { tail -n 30 autoreconf.log >&2; exit 1; }
        cd _build-mingw
        # No stack protector: mingw would need libssp linked into every
        # executable for it.
        CC=$triple-gcc-posix ../configure --host=$triple --prefix="$prefix" \
            --disable-shared --enable-static --disable-ssp --disable-dependency-tracking \
            >configure.log 2>&1 || { tail -n 30 configure.log >&2; exit 1; }
        nice -n 19 make -j"$jobs" >make.log 2>&1 || { tail -n 30 make.log >&2; exit 1; }
        make install >install.log 2>&1 || { tail -n 30 install.log >&2; exit 1; }
    )
    # A static libsodium on Windows: its headers must not ask for dllimport.
    sed -i 's|^Cflags: .*|Cflags: -I${includedir} -DSODIUM_STATIC|' "$prefix/lib/pkgconfig/libsodium.pc"
    mark_built libsodium "libsodium=$version"
}

# --- Brotli (the decoder and the common dictionary it needs) --------------------

build_brotli() {
    if is_built brotli; then return; fi
    fetched=$(fetch_source brotli)
    dir=${fetched%% *}
    version=${fetched#* }
    say "building the Brotli decoder $version"
    out=$dir/_build-mingw
    rm -rf "$out"
    # Only the decoder is needed at run time; the encoder runs on the build
    # machine (tools/embed_assets). The library sources are compiled directly
    # into static libraries so that the build does not depend on how a given
    # upstream version names its shared and static variants.
    mkdir -p "$out/common" "$out/dec"
    for part in common dec; do
        for c in "$dir"/c/$part/*.c; do
            nice -n 19 $triple-gcc-posix -O2 -I"$dir/c/include" -c "$c" \
                -o "$out/$part/$(basename "$c" .c).o"
        done
    done
    rm -f "$prefix/lib/libbrotlicommon.a" "$prefix/lib/libbrotlidec.a"
    $triple-ar rcs "$prefix/lib/libbrotlicommon.a" "$out"/common/*.o
    $triple-ar rcs "$prefix/lib/libbrotlidec.a" "$out"/dec/*.o
    mkdir -p "$prefix/include/brotli"
    cp "$dir"/c/include/brotli/*.h "$prefix/include/brotli/"
    upstream=${version#*:}
    upstream=${upstream%-*}
    cat >"$prefix/lib/pkgconfig/libbrotlicommon.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: libbrotlicommon
Description: Brotli common dictionary library (static, mingw-w64)
Version: $upstream
Libs: -L\${libdir} -lbrotlicommon
Cflags: -I\${includedir}
EOF
    cat >"$prefix/lib/pkgconfig/libbrotlidec.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: libbrotlidec
Description: Brotli decoder library (static, mingw-w64)
Version: $upstream
Libs: -L\${libdir} -lbrotlidec -lbrotlicommon
Cflags: -I\${includedir}
EOF
    mark_built brotli "brotli=$version"
}

# --- libzip (reading ZIP archives; zlib from Debian's libz-mingw-w64-dev) --------

build_libzip() {
    if is_built libzip; then return; fi
    fetched=$(fetch_source libzip)
    dir=${fetched%% *}
    version=${fetched#* }
    say "building libzip $version"
    out=$dir/_build-mingw
    rm -rf "$out"
    # Deflate only: no other compression and no encryption, which update
    # archives do not use.
    cmake -S "$dir" -B "$out" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DVELMORA_WINDOWS_DEPS_PREFIX="$prefix" \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DBUILD_SHARED_LIBS=OFF \
        -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
        -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
        -DENABLE_WINDOWS_CRYPTO=OFF \
        -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF \
        >"$deps/libzip-configure.log" 2>&1 || { tail -n 30 "$deps/libzip-configure.log" >&2; exit 1; }
    nice -n 19 cmake --build "$out" -j "$jobs" >"$deps/libzip-build.log" 2>&1 ||
        { tail -n 30 "$deps/libzip-build.log" >&2; exit 1; }
    cmake --install "$out" >/dev/null
    upstream=${version#*:}
    upstream=${upstream%-*}
    # A static libzip: its headers must not ask for dllimport, and zlib
    # comes along.
    cat >"$prefix/lib/pkgconfig/libzip.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: libzip
Description: ZIP archive library (static, mingw-w64)
Version: $upstream
Libs: -L\${libdir} -lzip -lz -lbcrypt -ladvapi32
Cflags: -I\${includedir} -DZIP_STATIC
EOF
    mark_built libzip "libzip=$version"
}

# --- GoogleTest, from Debian's googletest package -------------------------------

build_googletest() {
    gtest_src=/usr/src/googletest
    version=$(dpkg-query -W -f='${Version}' googletest 2>/dev/null || true)
    if [ -z "$version" ] || [ ! -f "$gtest_src/CMakeLists.txt" ]; then
        say "Debian's googletest package is missing (scripts/install-windows-deps.sh installs it)" >&2
        exit 1
    fi
    if is_built googletest && grep -q "^googletest=$version " "$deps/googletest.stamp"; then return; fi
    say "building GoogleTest $version"
    out=$deps/googletest-build
    rm -rf "$out"
    cmake -S "$gtest_src" -B "$out" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DVELMORA_WINDOWS_DEPS_PREFIX="$prefix" \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DBUILD_SHARED_LIBS=OFF \
        -Dgtest_disable_pthreads=ON \
        >"$deps/googletest-configure.log" 2>&1 || { tail -n 30 "$deps/googletest-configure.log" >&2; exit 1; }
    nice -n 19 cmake --build "$out" -j "$jobs" >"$deps/googletest-build.log" 2>&1 ||
        { tail -n 30 "$deps/googletest-build.log" >&2; exit 1; }
    cmake --install "$out" >/dev/null
    mark_built googletest "googletest=$version"
}

# --- nlohmann/json: header-only, staged from Debian's package --------------------

stage_json() {
    version=$(dpkg-query -W -f='${Version}' nlohmann-json3-dev 2>/dev/null || true)
    if [ -z "$version" ]; then
        say "Debian's nlohmann-json3-dev is missing (scripts/install-windows-deps.sh installs it)" >&2
        exit 1
    fi
    if is_built nlohmann_json && grep -q "^nlohmann-json3-dev=$version " "$deps/nlohmann_json.stamp"; then return; fi
    # Its CMake package finds its headers relative to itself, so a copy of
    # both in the prefix serves the cross build without exposing /usr/include.
    rm -rf "$prefix/include/nlohmann" "$prefix/share/cmake/nlohmann_json"
    mkdir -p "$prefix/share/cmake"
    cp -r /usr/include/nlohmann "$prefix/include/"
    cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
    mark_built nlohmann_json "nlohmann-json3-dev=$version"
}

# Only a library still to build from Debian's sources needs the deb-src entry.
if ! is_built libsodium || ! is_built brotli || ! is_built libzip; then
    ensure_deb_src
fi
build_libsodium
build_brotli
build_libzip
build_googletest
stage_json
