#!/bin/sh
# Builds the per-machine Windows Installer package (packaging/windows/
# velmora.wxs) around a shell program and the administrative templates beside
# this script (policy/velmora.admx, policy/en-US/velmora.adml): wixl makes
# the package, msibuild adds
# what wixl 0.101 cannot write. Each step works on a copy; <out> appears
# only when all of them have succeeded.
#
#   1. wixl -a x64 builds the package from the application configuration's
#      product name, publisher, version and identifier;
#   2. msibuild adds:
#      - the MsiShortcutProperty table: the Start-menu shortcut carries the
#        application identifier as System.AppUserModel.ID, the identity the
#        shell raises its toasts under (wixl has no ShortcutProperty);
#      - AUTOLAUNCHAPP, LAUNCHAPPARGS and SKIPWEBVIEW2CHECK to
#        SecureCustomProperties, so that they reach the installer service in
#        an elevated or managed install (wixl ignores Secure);
#      - the major upgrade's row with its maximum version included, so that a
#        rebuild of the same version replaces the installed one instead of
#        installing beside it (wixl 0.101 writes it exclusive).
#
# Nothing here signs: a release (scripts/release.sh) runs this, through the
# build's velmora_msi_package.cmake, around the program it has signed after
# the build, and signs the finished package itself, so that the package's
# signature comes after its last change and no step of the build holds the
# certificate's password.
#
# usage: packaging/windows/make-msi.sh --exe <velmora.exe> --icon <file.ico>
#            --config <app.config.json> --out <file.msi>
set -eu

say() { echo "make-msi: $*" >&2; }
here=$(cd "$(dirname "$0")" && pwd)
exe= icon= config= out=
while [ $# -gt 0 ]; do
    [ $# -ge 2 ] || { say "$1 needs a value"; exit 2; }
    case $1 in
    --exe) exe=$2 ;;
    --icon) icon=$2 ;;
    --config) config=$2 ;;
    --out) out=$2 ;;
    *) say "unknown option $1"; exit 2 ;;
    esac
    shift 2
done
if [ -z "$exe" ] || [ -z "$icon" ] || [ -z "$config" ] || [ -z "$out" ]; then
    say "usage: $0 --exe <velmora.exe> --icon <file.ico> --config <app.config.json> --out <file.msi>"
    exit 2
fi
for file in "$exe" "$icon" "$config"; do
    [ -r "$file" ] || { say "cannot read $file"; exit 1; }
done

# name, publisher, identifier and the numeric version (a pre-release's
# suffix goes: Windows Installer compares major.minor.build, at most
# 255.255.65535).
values=$(python3 - "$config" <<'EOF'
import json, re, sys
c = json.load(open(sys.argv[1], encoding="utf-8"))
for key in ("productName", "publisher", "identifier", "version"):
    if not isinstance(c.get(key), str) or not c[key]:
        sys.exit(f"{sys.argv[1]} has no {key}")
m = re.match(r"^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(?:[-+].*)?$", c["version"])
if not m:
    sys.exit(f"the version {c['version']!r} in {sys.argv[1]} is not major.minor.patch")
major, minor, patch = (int(g) for g in m.groups())
if major > 255 or minor > 255 or patch > 65535:
    sys.exit(f"the version {c['version']} is beyond what Windows Installer compares (255.255.65535)")
for value in (c["productName"], c["publisher"], c["identifier"]):
    # ASCII: the package's code page is 1252, and wixl 0.101 fails on any
    # other byte; quotes, brackets and braces would be read as SQL or as
    # Windows Installer's own formatting.
    if not value.isascii() or not value.isprintable():
        sys.exit(f"{value!r} in {sys.argv[1]} is not plain ASCII, which is all wixl 0.101 writes into the package")
    if any(ch in value for ch in "'\"\\[]{}$"):
        sys.exit(f"{value!r} in {sys.argv[1]} holds a character the package cannot carry")
print(c["productName"]); print(c["publisher"]); print(c["identifier"]); print(f"{major}.{minor}.{patch}")
EOF
) || exit 1
name=$(printf '%s\n' "$values" | sed -n 1p)
publisher=$(printf '%s\n' "$values" | sed -n 2p)
identifier=$(printf '%s\n' "$values" | sed -n 3p)
version=$(printf '%s\n' "$values" | sed -n 4p)

out_dir=$(dirname "$out")
mkdir -p "$out_dir"
work=$(mktemp -d "$out_dir/.make-msi-XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM

# 1. The package, which carries the program as velmora.exe and the
# administrative templates the release ships in its policy/ folder.
mkdir -p "$work/payload/policy/en-US"
cp "$exe" "$work/payload/velmora.exe"
cp "$here/policy/velmora.admx" "$work/payload/policy/velmora.admx"
cp "$here/policy/en-US/velmora.adml" "$work/payload/policy/en-US/velmora.adml"
# wixl 0.101 finds files only by names relative to the folder it runs in
# (an absolute source path is "not found").
cp "$icon" "$work/payload/velmora.ico"
if ! (cd "$work" && wixl -a x64 -D ShellExe=payload/velmora.exe -D Icon=payload/velmora.ico \
    -D Admx=payload/policy/velmora.admx -D Adml=payload/policy/en-US/velmora.adml -D ProductName="$name" \
    -D Publisher="$publisher" -D Version="$version" -D Identifier="$identifier" \
    -o package.msi "$here/velmora.wxs") >"$work/log" 2>&1; then
    cat "$work/log" >&2
    say "wixl could not build the package"
    exit 1
fi

# 2. What wixl cannot write. The upgrade code and the list of secure
# properties are read from the package wixl made (msiinfo ends its lines
# with CR LF).
property() {
    msiinfo export "$work/package.msi" Property | tr -d '\r' | awk -F '\t' -v name="$1" '$1 == name { print $2 }'
}
upgrade_code=$(property UpgradeCode)
secure=$(property SecureCustomProperties)
[ -n "$upgrade_code" ] && [ -n "$secure" ] || { say "wixl's package has no UpgradeCode or SecureCustomProperties"; exit 1; }
if ! msibuild "$work/package.msi" \
    -q "CREATE TABLE \`MsiShortcutProperty\` (\`MsiShortcutProperty\` CHAR(72) NOT NULL, \`Shortcut_\` CHAR(72) NOT NULL, \`PropertyKey\` CHAR(0) NOT NULL, \`PropVariantValue\` CHAR(0) NOT NULL PRIMARY KEY \`MsiShortcutProperty\`)" \
    -q "INSERT INTO \`MsiShortcutProperty\` (\`MsiShortcutProperty\`, \`Shortcut_\`, \`PropertyKey\`, \`PropVariantValue\`) VALUES ('StartMenuShortcutAppUserModelId', 'StartMenuShortcut', 'System.AppUserModel.ID', '$identifier')" \
    -q "UPDATE \`Property\` SET \`Value\` = 'AUTOLAUNCHAPP;LAUNCHAPPARGS;SKIPWEBVIEW2CHECK;$secure' WHERE \`Property\` = 'SecureCustomProperties'" \
    -q "DELETE FROM \`Upgrade\` WHERE \`ActionProperty\` = 'WIX_UPGRADE_DETECTED'" \
    -q "INSERT INTO \`Upgrade\` (\`UpgradeCode\`, \`VersionMax\`, \`Attributes\`, \`ActionProperty\`) VALUES ('$upgrade_code', '$version', 513, 'WIX_UPGRADE_DETECTED')" \
    >"$work/log" 2>&1; then
    cat "$work/log" >&2
    say "msibuild could not finish the package"
    exit 1
fi
mv "$work/package.msi" "$out"
