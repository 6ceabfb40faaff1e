#!/bin/sh
# Runs a Windows test executable (through wine-run.sh) with signed update
# packages for the installation tests. Signing happens here, on Linux, with
# the real minisign tool and a key pair made for this run; the program only
# verifies.
#
# The packages, in the folder named by VELMORA_UPDATE_PACKAGES (Windows
# form, Z: being Wine's view of /), each with <name>.sig, the base64 of its
# .minisig file (trusted comment "version:1.4.0"), and release.pub.b64, the
# base64 of the public-key file (the `pubkey` setting):
#
#   installer.exe      the NSIS installer built with the tests (makensis),
#                      found beside the test executable
#   installer.zip      that installer as "Velmora Setup.exe" at the top, with
#                      a readme and bin/helper.exe beside it
#   no-installer.zip   an installer only below the top, and one whose
#                      extension is not exactly "exe"
#   folder.zip         only a folder named "Velmora Setup.exe", with a file
#   shell-installer.exe
#                      the shell's own installer (packaging/windows) around
#                      the parameter recorder, built with the tests
#   package.msi        bytes starting with the compound-file mark of an MSI
#   msi.zip            that package as setup.msi, with a docs/ folder
#   broken.exe         a Windows executable mark followed by nothing runnable
#
# usage: tests/windows/install-run.sh <prefix> <program.exe> [args...]
set -eu

here=$(cd "$(dirname "$0")" && pwd)
prefix=$1
shift
program=$1
installer=$(dirname "$program")/velmora_recording_installer.exe
shell_installer=$(dirname "$program")/velmora_test_installer.exe
for made in "$installer" "$shell_installer"; do
    if [ ! -f "$made" ]; then
        echo "install-run: $made is missing (the build makes it with makensis)" >&2
        exit 1
    fi
done

work=$(mktemp -d /tmp/velmora-install-XXXXXX)
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM

minisign -G -W -p "$work/release.pub" -s "$work/release.key" >/dev/null

cp "$installer" "$work/installer.exe"
cp "$shell_installer" "$work/shell-installer.exe"
printf '\320\317\021\340\241\261\032\341 not a real installer database' >"$work/package.msi"
printf 'MZ but nothing a system can run' >"$work/broken.exe"
python3 - "$work" <<'EOF'
import sys, zipfile
work = sys.argv[1]
def make(name, entries):
    with zipfile.ZipFile(f"{work}/{name}", "w", zipfile.ZIP_DEFLATED) as z:
        for entry, content in entries:
            z.writestr(entry, content)
installer = open(f"{work}/installer.exe", "rb").read()
msi = open(f"{work}/package.msi", "rb").read()
make("installer.zip", [("readme.txt", "read me"), ("bin/helper.exe", b"MZ not the installer"),
                       ("Velmora Setup.exe", installer)])
make("no-installer.zip", [("bin/setup.exe", installer), ("Setup.EXE", installer), ("notes.txt", "notes")])
make("folder.zip", [("Velmora Setup.exe/", ""), ("Velmora Setup.exe/notes.txt", "notes")])
make("msi.zip", [("docs/", ""), ("docs/notes.txt", "notes"), ("setup.msi", msi)])
EOF

for package in installer.exe installer.zip no-installer.zip folder.zip package.msi msi.zip broken.exe \
    shell-installer.exe; do
    minisign -S -s "$work/release.key" -t "version:1.4.0" -m "$work/$package" >/dev/null
    base64 -w0 "$work/$package.minisig" >"$work/$package.sig"
done
base64 -w0 "$work/release.pub" >"$work/release.pub.b64"

windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }
export VELMORA_UPDATE_PACKAGES="$(windows_path "$work")"

status=0
"$here/wine-run.sh" "$prefix" "$@" || status=$?
exit $status
