#!/bin/sh
# What a system's shell is built from, read off the executable itself:
#   - none of the other system's installation: every function its library
#     (velmora_windows_install for the Linux shell, velmora_deb_install for
#     the Windows one) defines is looked for by its name;
#   - none of the test shells' VELMORA_TEST_* switches;
# and of the Linux shell:
#   - no libzip: neither a NEEDED entry nor a libzip function it calls;
#   - no NEEDED entry for libcurl, whose name it holds to open it later;
#   - none of its own symbols in its dynamic symbol table: nothing looks
#     them up (no GtkBuilder handlers, no g_module_open(NULL)), so only what
#     the shared libraries need belongs there.
#
# usage: shell_code.sh linux|windows <shell executable, with its symbol table>
#                      <the other system's installation library (.a)>
#   NM, OBJDUMP  the tools that read both (default nm and objdump; the
#                Windows tier passes mingw's)
set -eu
export LC_ALL=C
system=$1
shell=$2
other_install=$3
nm=${NM:-nm}
objdump=${OBJDUMP:-objdump}
case $system in
linux) other="the Windows installation" ;;
windows) other="the Debian installation" ;;
*) echo "unknown system: $system" >&2; exit 2 ;;
esac
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0

# A check that finds nothing to look for proves nothing: both inputs must
# carry symbols.
# Inline functions and templates are the same in every library that uses
# them; ELF marks them weak, while PE shows them as T, each in a section
# ".text$<name>" of its own, and they are left out.
"$objdump" -t "$other_install" 2>/dev/null | awk '{ print $NF }' | sed -n 's/^\.text\$//p' |
    sort -u >"$tmp/vague"
"$nm" --defined-only --extern-only "$other_install" 2>/dev/null |
    awk '$2 == "T" && $3 ~ /velmora/ { print $3 }' | sort -u | comm -23 - "$tmp/vague" >"$tmp/other"
if [ ! -s "$tmp/other" ]; then
    echo "no functions found in $other_install" >&2
    exit 2
fi
if ! "$nm" "$shell" >"$tmp/all" 2>/dev/null || [ ! -s "$tmp/all" ]; then
    echo "$shell has no symbol table (stripped?): nothing to check" >&2
    exit 2
fi

awk '{ print $NF }' "$tmp/all" | sort -u >"$tmp/names"
comm -12 "$tmp/other" "$tmp/names" >"$tmp/carried"
if [ -s "$tmp/carried" ]; then
    echo "FAIL: the $system shell carries $(wc -l <"$tmp/carried") functions of $other:"
    c++filt <"$tmp/carried" | sed 's/^/  /' | head -n 20
    failed=1
else
    echo "ok: none of the $(wc -l <"$tmp/other") functions of $other"
fi
# None of the test shells' switches: the product's shell reads no
# VELMORA_TEST_* variable (the update flow's time divisor, the stand-in
# camera, the policy file's place, ...).
if strings -a "$shell" | grep -q 'VELMORA_TEST_'; then
    echo "FAIL: the $system shell names a test switch:"
    strings -a "$shell" | grep 'VELMORA_TEST_' | sort -u | sed 's/^/  /' | head -n 20
    failed=1
else
    echo "ok: no VELMORA_TEST_ switch"
fi
[ "$system" = linux ] || exit $failed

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

# libcurl is opened by the update client when it first runs: linked, it and
# what it brings along would load before main() on every launch.
if readelf -d "$shell" | grep -q 'NEEDED.*\[libcurl\.'; then
    echo "FAIL: the Linux shell loads libcurl at start: $(readelf -d "$shell" | sed -n 's/.*NEEDED.*\[\(libcurl[^]]*\)\].*/\1/p')"
    failed=1
elif ! grep -aq 'libcurl\.so\.4' "$shell"; then
    echo "FAIL: the Linux shell names no libcurl.so.4 to open"
    failed=1
else
    echo "ok: libcurl opened when the update client first runs"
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
