#!/bin/sh
# Prints the Debian version of a semantic version. A pre-release sorts before
# its release in both orders only when the "-" that starts it becomes "~"
# ("1.4.0~rc.1" < "1.4.0"); left as it is, it would start the Debian
# revision and sort the pre-release after the release. A version that still
# holds a "-" after that (in an identifier: "2.0.0-alpha-1", "1.4.0+b-5")
# gets the revision "-1", without which Debian allows no "-" at all. Build
# metadata ("+build.5") stays as it is.
#
# usage: scripts/deb-version.sh <semantic version>
set -eu
version=$(printf '%s\n' "${1:?usage: $0 <semantic version>}" | sed 's/^\([^-+]*\)-/\1~/')
case "$version" in
*-*) version=$version-1 ;;
esac
printf '%s\n' "$version"
