#!/bin/sh
# The test run's release, built once with the real `make release` and
# shared by every test that needs it (the release tests, the Linux update
# from it, the Windows installer under Wine). A later run whose sources,
# key and certificate are the same finds it made and does nothing.
#
# `make release` builds only from a clean tree, and the developer's tree may
# hold uncommitted work: the release is made from a copy of the working
# tree (tracked and untracked files, not what git ignores), committed in a
# repository of its own. Its build folders stay between runs, so a rebuild
# compiles only what changed.
#
# Under <native build>/release-test/:
#   tree/                  the copy; tree/build-release/ its release build folders
#   signing/               the test code-signing CA and certificate (cert.p12,
#                          password in signing/password, CA in signing/ca.pem)
#   key/                   a signing key, only when the native build has none
#                          for the update tests (tests/e2e/update-keys/)
#   notes.txt              the release notes
#   compiles.log           the compiles of the release's builds, as the
#                          compiler launcher password-free-compiler.sh let
#                          them through (it fails a compile that has the
#                          code-signing password in its environment)
#   1.4.0/                 the release (RELEASE_DIR): the installer, the
#                          Debian package, their .minisig files, latest.json
#   stamp                  what the release in 1.4.0/ was made from
#
# The key is the one the update tests' shells trust
# (<native build>/tests/e2e/update-keys/update.key, no password), the base
# address https://localhost:47551/files, where tests/support/update_server.py
# serves the release folder.
#
# usage: tests/release/make-test-release.sh <native build folder>
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
mkdir -p "${1:?usage: $0 <native build folder>}"
native=$(cd "$1" && pwd)
work=$native/release-test
version=1.4.0
base_url=https://localhost:47551/files
say() { echo "make-test-release: $*" >&2; }

mkdir -p "$work"
# One maker at a time (the Linux tier and the Windows tier may both ask).
exec 9>"$work/lock"
flock 9

"$root/scripts/apt-ensure.sh" make-test-release rsync git openssl minisign >&2

key=$native/tests/e2e/update-keys/update.key
if [ ! -f "$key" ]; then
    key=$work/key/update.key
    if [ ! -f "$key" ]; then
        mkdir -p "$work/key"
        minisign -G -W -p "$work/key/update.pub" -s "$key" >/dev/null
    fi
fi

signing=$work/signing
if [ ! -f "$signing/cert.p12" ]; then
    rm -rf "$signing"
    mkdir -p "$signing"
    openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Velmora Test Code Signing CA" \
        -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign \
        -keyout "$signing/ca.key" -out "$signing/ca.pem" 2>/dev/null
    openssl req -newkey rsa:2048 -nodes -subj "/CN=Velmora Test Publisher" \
        -keyout "$signing/publisher.key" -out "$signing/publisher.csr" 2>/dev/null
    printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' \
        >"$signing/publisher.cnf"
    openssl x509 -req -in "$signing/publisher.csr" -CA "$signing/ca.pem" -CAkey "$signing/ca.key" \
        -CAcreateserial -days 3650 -extfile "$signing/publisher.cnf" -out "$signing/publisher.pem" 2>/dev/null
    printf 'test password %s' "$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')" >"$signing/password"
    openssl pkcs12 -export -in "$signing/publisher.pem" -inkey "$signing/publisher.key" \
        -certfile "$signing/ca.pem" -passout file:"$signing/password" -out "$signing/cert.p12"
fi

printf 'Faster start.\nLes secrets de la clinique restent à l’abri — أسرع\n' >"$work/notes.txt"

# --- the copy of the working tree -----------------------------------------------------
tree=$work/tree
mkdir -p "$tree"
# Not the repository's .git, nothing git ignores (build folders included);
# the copy's own .git and build folders stay. Files are compared by content
# and a changed one gets the time of the copy, not its own: a file edited
# after an earlier copy's build had begun would otherwise look older than
# what that build made of its earlier content, and never be built again.
rsync -rlpD --checksum --delete --exclude=/.git --filter='P /.git' --filter=':- .gitignore' "$root/" "$tree/"
git -C "$tree" init -q 2>/dev/null
git -C "$tree" add -A
if ! git -C "$tree" diff --cached --quiet 2>/dev/null || ! git -C "$tree" rev-parse -q --verify HEAD >/dev/null; then
    git -C "$tree" -c user.name="Velmora tests" -c user.email=tests@velmora.example commit -q -m "the working tree"
fi

stamp="$(git -C "$tree" rev-parse 'HEAD^{tree}') $(cat "$key" "$signing/cert.p12" "$work/notes.txt" | sha256sum | cut -c1-16)"
release=$work/$version
if [ -f "$release/latest.json" ] && [ "$(cat "$work/stamp" 2>/dev/null)" = "$stamp" ]; then
    say "the release in $release is up to date"
    exit 0
fi

rm -rf "$release" "$work/stamp"
say "making the test release $version in $release"

# Every compile of the release's builds runs under the launcher. CMake takes
# the launcher from the environment when it makes a build folder's cache, so
# a cache made without it is made again; and one file that both shells
# compile is touched, so that every release made here compiles under it.
launcher=$here/password-free-compiler.sh
for cache in "$tree"/build-release/windows/CMakeCache.txt "$tree"/build-release/linux/package/build/CMakeCache.txt; do
    if [ -f "$cache" ] && ! grep -qxF "CMAKE_CXX_COMPILER_LAUNCHER:STRING=$launcher" "$cache"; then
        rm -f "$cache"
    fi
done
touch "$tree/app/update_thread.cpp"
: >"$work/compiles.log"
# The release's programs come from the native build when it is one (it has
# them already), else from a tools-only build of the release's own.
if [ -f "$native/CMakeCache.txt" ]; then
    export VELMORA_NATIVE_BUILD="$native"
else
    unset VELMORA_NATIVE_BUILD
fi
VELMORA_WINDOWS_DEPS=${VELMORA_WINDOWS_DEPS:-$root/build-windows/deps} \
CMAKE_C_COMPILER_LAUNCHER=$launcher CMAKE_CXX_COMPILER_LAUNCHER=$launcher \
VELMORA_TEST_COMPILE_LOG=$work/compiles.log VELMORA_TEST_SIGN_PASSWORD_FILE=$signing/password \
VELMORA_SIGN_PKCS12=$signing/cert.p12 VELMORA_SIGN_PASSWORD_FILE=$signing/password \
    make -C "$tree" --no-print-directory release VERSION=$version KEY="$key" BASE_URL=$base_url \
        NOTES="$work/notes.txt" RELEASE_DIR="$release" >&2
echo "$stamp" >"$work/stamp"
say "made $release"
