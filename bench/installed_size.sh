#!/bin/sh
# The size on disk of what the package installs of our own: the shell and
# its web-process module, stripped as scripts/make-deb.sh strips them
# (system libraries not counted). The package's own files when
# `make package` has run, else stripped copies of the build's.
#
# usage: bench/installed_size.sh <build folder>
set -eu
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
stage=$build/package/stage/usr/lib/velmora
if [ -x "$stage/velmora" ]; then
    from="the package (Release, Debian's flags and link-time optimisation)"
    cp "$stage/velmora" "$tmp/velmora"
    cp "$stage"/webext/*.so "$tmp/module.so"
else
    from="the build in $build"
    cp "$build/app/velmora" "$tmp/velmora"
    cp "$build"/app/webext/*.so "$tmp/module.so"
fi
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$tmp/velmora" "$tmp/module.so"
shell=$(stat -c %s "$tmp/velmora")
module=$(stat -c %s "$tmp/module.so")
total=$((shell + module))
goal=1000000
verdict=$(awk "BEGIN { print ($total <= $goal) ? \"met\" : \"NOT met\" }")
echo "installed size, stripped, of $from:"
printf '  shell     %8d bytes\n  module    %8d bytes\n  together  %8d bytes (%.2f MB)   goal <= %.1f MB: %s\n' \
    "$shell" "$module" "$total" "$(awk "BEGIN { print $total / 1000000 }")" \
    "$(awk "BEGIN { print $goal / 1000000 }")" "$verdict"
