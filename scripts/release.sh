#!/bin/sh
# make release: builds, signs and publishes an update that the shells'
# updater takes.
#
#   1. checks the request before anything is built: a secret key that git
#      does not track, its public key beside it, a clean tree, a VERSION
#      that is a semantic version greater than app.config.json's, an https
#      BASE_URL, readable NOTES, a new or empty RELEASE_DIR;
#   2. writes the release's configuration, app.config.json with the version
#      and the public key put in, into the build folder (never into the tree);
#   3. builds the Windows installer and the Windows Installer package
#      (scripts/build-windows.sh, as `make windows` builds them) and the
#      Debian package (scripts/make-deb.sh, as `make package` builds it)
#      with it; with VELMORA_SIGN_PKCS12 set, it then Authenticode-signs
#      both programs (the shell marked "nsis" and the one marked "msi"),
#      makes the installer and the package around them and signs those
#      (scripts/sign-windows.sh);
#   4. signs the three with minisign (prehashed; the trusted comment carries
#      "version:<VERSION>"), writes latest.json, runs the self-check (the
#      shells' own update check, download and verification over the staged
#      files), and only then copies the release into RELEASE_DIR.
#
# Everything else it writes stays in the build folder (default
# build-release/). The steps that read or write what the updater consumes
# are tools/release (velmora_release), built in a native build folder:
# VELMORA_NATIVE_BUILD, or a tools-only one in <build folder>/host.
#
# usage: scripts/release.sh VERSION KEY BASE_URL [NOTES] [RELEASE_DIR]
#   (make release VERSION=... KEY=... BASE_URL=... [NOTES=...] [RELEASE_DIR=...])
#   VELMORA_RELEASE_BUILD  the build folder (default build-release)
#   VELMORA_WINDOWS_DEPS   the mingw libraries (default the Windows tier's, build-windows/deps)
#   VELMORA_SIGN_PKCS12, VELMORA_SIGN_PASSWORD_FILE, VELMORA_SIGN_TIMESTAMP_URL
#                          Windows code signing (scripts/sign-windows.sh)
#   VELMORA_WEBVIEW2_BOOTSTRAPPER
#                          the Evergreen WebView2 bootstrapper the NSIS
#                          installer embeds (scripts/build-windows.sh)
set -eu

say() { echo "release: $*" >&2; }
refuse() {
    say "$*"
    exit 1
}
root=$(cd "$(dirname "$0")/.." && pwd)

# The code-signing password is for the signing step alone, and never comes
# from the environment: every process of the user can read another's
# (/proc/<pid>/environ), and what make and this script were started with
# stays there for the whole release, whatever the script unsets, for every
# compiler and tool of the builds to read. It is read once from the file
# (or pipe) VELMORA_SIGN_PASSWORD_FILE names, and reaches
# scripts/sign-windows.sh through a pipe.
if [ -n "${VELMORA_SIGN_PASSWORD+set}" ]; then
    refuse "VELMORA_SIGN_PASSWORD is not read: in the environment of make and of this script every process of yours, the build's compilers included, could read it for as long as the release runs; name a file or a pipe holding it in VELMORA_SIGN_PASSWORD_FILE"
fi
sign_password=
if [ -n "${VELMORA_SIGN_PASSWORD_FILE:-}" ]; then
    [ -r "$VELMORA_SIGN_PASSWORD_FILE" ] ||
        refuse "VELMORA_SIGN_PASSWORD_FILE $VELMORA_SIGN_PASSWORD_FILE: no such file"
    # Its first line; a file without a line break is read whole.
    IFS= read -r sign_password <"$VELMORA_SIGN_PASSWORD_FILE" || :
fi
sign_windows() {
    printf '%s\n' "$sign_password" | "$root/scripts/sign-windows.sh" "$@"
}
. "$root/scripts/release-paths.sh"

version=${1:-} key=${2:-} base_url=${3:-} notes=${4:-} release_dir=${5:-}
if [ -z "$version" ] || [ -z "$key" ] || [ -z "$base_url" ]; then
    say "usage: make release VERSION=<semver> KEY=<secret key> BASE_URL=<https address of the download folder> [NOTES=<file>] [RELEASE_DIR=<folder>]"
    exit 2
fi
release_dir=$(absolute "${release_dir:-release/$version}")
out=$(absolute "${VELMORA_RELEASE_BUILD:-$root/build-release}")
jobs=${VELMORA_JOBS:-$(nproc)}
export VELMORA_JOBS=$jobs

"$root/scripts/install-deps.sh"

# --- the request ------------------------------------------------------------------
[ -f "$key" ] || refuse "KEY $key: no such file (make release-key makes a key pair)"
if inside_repository "$key" && git -C "$root" ls-files --error-unmatch "$(absolute "$key")" >/dev/null 2>&1; then
    refuse "KEY $key is tracked by git: a secret key never enters the repository; make a new key pair"
fi
public_key=$(public_key_of "$key")
[ -f "$public_key" ] || refuse "no public key $public_key beside KEY (make release-key writes it there)"
if [ -n "$notes" ] && [ ! -f "$notes" ]; then
    refuse "NOTES $notes: no such file"
fi
if [ -n "${VELMORA_SIGN_PKCS12:-}" ]; then
    [ -r "$VELMORA_SIGN_PKCS12" ] || refuse "VELMORA_SIGN_PKCS12 $VELMORA_SIGN_PKCS12: no such file"
    sign_windows --check 2>/dev/null ||
        refuse "VELMORA_SIGN_PKCS12 cannot be opened with the password of VELMORA_SIGN_PASSWORD_FILE (without it, an empty one)"
fi
if [ -n "${VELMORA_WEBVIEW2_BOOTSTRAPPER:-}" ] && [ ! -f "$VELMORA_WEBVIEW2_BOOTSTRAPPER" ]; then
    refuse "VELMORA_WEBVIEW2_BOOTSTRAPPER $VELMORA_WEBVIEW2_BOOTSTRAPPER: no such file"
fi
[ "$(dpkg --print-architecture)" = amd64 ] || refuse "releases are built on x86-64 (amd64) machines: the manifest's keys name x86_64"

git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1 ||
    refuse "$root is not a git work tree: a release is built from committed sources"
changes=$(git -C "$root" status --porcelain)
if [ -n "$changes" ]; then
    say "the tree has uncommitted changes; a release is built from committed sources only: commit or stash them"
    printf '%s\n' "$changes" | head -20 >&2
    exit 1
fi

# --- the release's own program ------------------------------------------------------
native=${VELMORA_NATIVE_BUILD:-$out/host}
if [ ! -f "$native/CMakeCache.txt" ]; then
    say "building the release's programs in $native"
    cmake -S "$root" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_TESTS=OFF >/dev/null
fi
nice -n 10 cmake --build "$native" -j "$jobs" --target velmora_release gen_config embed_assets >/dev/null
tool=$native/tools/release/velmora_release

mkdir -p "$out"
config=$out/app.config.json
"$tool" configure --app-config "$root/app.config.json" --version "$version" --public-key "$public_key" \
    --base-url "$base_url" --notes "$notes" --release-dir "$release_dir" --out "$config"
say "Velmora $version from $(git -C "$root" rev-parse --short HEAD), signed with $public_key"

# --- the builds ---------------------------------------------------------------------
VELMORA_NATIVE_BUILD=$native VELMORA_WINDOWS_DEPS=${VELMORA_WINDOWS_DEPS:-$root/build-windows/deps} \
    "$root/scripts/build-windows.sh" "$out/windows" \
    -DVELMORA_APP_CONFIG="$config" -DVELMORA_BUILD_TESTS=OFF >&2
product=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["productName"])' "$config")
installer=$out/windows/app/windows/$product-$version-setup.exe
[ -f "$installer" ] || refuse "the Windows build made no $installer"
msi=$out/windows/app/windows/$product-$version-x64.msi
[ -f "$msi" ] || refuse "the Windows build made no $msi"

# Code signing, after the build: the two programs, then the installer and
# the package made around the signed programs by the build's own makensis
# and make-msi.sh steps, then those two. Both programs are velmora.exe, so
# each has a folder of its own.
if [ -n "${VELMORA_SIGN_PKCS12:-}" ]; then
    say "Windows code signing with $VELMORA_SIGN_PKCS12"
    signed=$out/signed
    rm -rf "$signed"
    mkdir -p "$signed/nsis" "$signed/msi"
    cp "$out/windows/app/windows/shipped/velmora.exe" "$signed/nsis/velmora.exe"
    cp "$out/windows/app/windows/shipped-msi/velmora.exe" "$signed/msi/velmora.exe"
    sign_windows "$signed/nsis/velmora.exe" "$signed/msi/velmora.exe"
    cmake -DPAYLOAD="$signed/nsis/velmora.exe" -DOUT="$signed/$(basename "$installer")" \
        -P "$out/windows/app/windows/velmora_installer.cmake" >&2
    cmake -DPAYLOAD="$signed/msi/velmora.exe" -DOUT="$signed/$(basename "$msi")" \
        -P "$out/windows/app/windows/velmora_msi_package.cmake" >&2
    installer=$signed/$(basename "$installer")
    msi=$signed/$(basename "$msi")
    sign_windows "$installer" "$msi"
else
    say "no VELMORA_SIGN_PKCS12: the Windows installer and package are not code-signed"
fi

deb=$(VELMORA_APP_CONFIG="$config" "$root/scripts/make-deb.sh" "$out/linux" | tail -n 1)
[ -f "$deb" ] || refuse "the Debian build made no package"

# --- signed, described, checked, published --------------------------------------------
stage=$out/stage
rm -rf "$stage"
mkdir -p "$stage"
cp "$installer" "$msi" "$deb" "$stage/"
# The administrative templates, for the Group Policy tools of the clinics'
# IT: policy/velmora.admx and policy/en-US/velmora.adml.
mkdir -p "$stage/policy/en-US"
cp "$root/packaging/windows/policy/velmora.admx" "$stage/policy/"
cp "$root/packaging/windows/policy/en-US/velmora.adml" "$stage/policy/en-US/"
staged_installer=$stage/$(basename "$installer")
staged_msi=$stage/$(basename "$msi")
staged_deb=$stage/$(basename "$deb")
say "signing with minisign (it asks for the key's password, if the key has one)"
minisign -S -H -s "$key" -t "$(printf 'timestamp:%s\tversion:%s' "$(date +%s)" "$version")" \
    -m "$staged_msi" "$staged_installer" "$staged_deb" >&2
"$tool" manifest --config "$config" --base-url "$base_url" --notes "$notes" \
    --windows-msi "$staged_msi" --windows "$staged_installer" --linux "$staged_deb" --out "$stage/latest.json"
"$tool" publish --app-config "$root/app.config.json" --config "$config" --base-url "$base_url" \
    --stage "$stage" --release-dir "$release_dir"

say "published Velmora $version in $release_dir:"
(cd "$release_dir" && ls -l) >&2
say "copy the folder's files to $base_url/ (latest.json last) and answer the update endpoint with latest.json"
