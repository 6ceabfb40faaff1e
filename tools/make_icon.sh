#!/bin/sh
# Draws the Velmora logo used by the start page: a rounded square in the
# accent blue with a two-stroke "V", white over pale blue. The strokes differ
# in shade so the mark still reads as a V when scaled down to tray size; both
# are opaque so their round caps do not show through each other.
#
# usage: tools/make_icon.sh [output.png]   (default: dist/icon.png)
# Needs ImageMagick's convert. The output is a 256x256 RGBA PNG with no
# timestamps, so running it again gives the same bytes.
set -eu

root=$(CDPATH= cd -- "$(dirname -- "$0")/.." && pwd)
out=${1:-"$root/dist/icon.png"}

ACCENT="#2563eb"
ACCENT_DEEP="#1d4ed8"

convert -size 256x256 xc:none \
    \( -size 256x256 gradient:"$ACCENT"-"$ACCENT_DEEP" \) \
    \( -size 256x256 xc:none -fill white -draw "roundrectangle 0,0 255,255 56,56" \) \
    -delete 0 -alpha off -compose CopyOpacity -composite -alpha on \
    -compose Over \
    -fill none -stroke "#bfdbfe" -strokewidth 30 \
    -draw "stroke-linecap round line 128,178 182,78" \
    -stroke white \
    -draw "stroke-linecap round line 74,78 128,178" \
    -strip -define png:exclude-chunks=date,time \
    "PNG32:$out"
