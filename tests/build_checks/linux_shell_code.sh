#!/bin/sh
# What the Linux shell is built from, read off the executable itself:
#   - none of the Windows installation's functions (every function the
#     library velmora_windows_install defines is looked for by its name);
#   - no libzip: neither a NEEDED entry nor a libzip function it calls;
#   - none of its own symbols in its dynamic symbol table: nothing looks
#     them up (no GtkBuilder handlers, no g_module_open(NULL)), so only what
#     the shared libraries need belongs there.
#
# usage: linux_shell_code.sh <shell executable, with its symbol table>
#                            <libvelmora_windows_install.a>
set -eu
shell=$1
windows_install=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0

# A check that finds nothing to look for proves nothing: both inputs must
# carry symbols.
nm --defined-only --extern-only "$windows_install" 2>/dev/null |
    awk '$2 == "T" && $3 ~ /velmora/ { print $3 }' | sort -u >"$tmp/windows"
if [ ! -s "$tmp/windows" ]; then
    echo "no functions found in $windows_install" >&2
    exit 2
fi
if ! nm "$shell" >"$tmp/all" 2>/dev/null || [ ! -s "$tmp/all" ]; then
    echo "$shell has no symbol table (stripped?): nothing to check" >&2
    exit 2
fi

awk '{ print $NF }' "$tmp/all" | sort -u >"$tmp/names"
comm -12 "$tmp/windows" "$tmp/names" >"$tmp/carried"
if [ -s "$tmp/carried" ]; then
    echo "FAIL: the Linux shell carries $(wc -l <"$tmp/carried") functions of the Windows installation:"
    c++filt <"$tmp/carried" | sed 's/^/  /' | head -n 20
    failed=1
else
    echo "ok: none of the $(wc -l <"$tmp/windows") functions of the Windows installation"
fi

if readelf -d "$shell" | grep -q 'NEEDED.*\[libzip\.'; then
    echo "FAIL: the Linux shell needs libzip: $(readelf -d "$shell" | sed -n 's/.*NEEDED.*\[\(libzip[^]]*\)\].*/\1/p')"
    failed=1
elif nm -D --undefined-only "$shell" | awk '{ print $NF }' | grep -q '^zip_'; then
    echo "FAIL: the Linux shell calls libzip:"
    nm -D --undefined-only "$shell" | awk '{ print "  " $NF }' | grep '^  zip_' | head -n 20
    failed=1
else
    echo "ok: no libzip"
fi

nm -D --defined-only "$shell" | awk '{ print $NF }' >"$tmp/exported"
c++filt <"$tmp/exported" | grep -i velmora >"$tmp/own" || true
if [ -s "$tmp/own" ]; then
    echo "FAIL: the Linux shell exports $(wc -l <"$tmp/own") of its own symbols ($(wc -l <"$tmp/exported") in all):"
    sed 's/^/  /' "$tmp/own" | head -n 20
    failed=1
else
    echo "ok: $(wc -l <"$tmp/exported") exported symbols, none of the shell's own"
fi
exit $failed
