#!/usr/bin/env bash
# Regenerates the bundle icons from the icon drawing (needs ImageMagick and icnsutils).
# usage: config/icons/render.sh BUILD_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:?build dir with render_icon}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
png() { "$build/render_icon" "$1" "$tmp/$1.rgba" && convert -size "$1x$1" -depth 8 "rgba:$tmp/$1.rgba" "PNG32:$2"; }
png 32 "$here/32x32.png"
png 64 "$here/64x64.png"
png 128 "$here/128x128.png"
png 256 "$here/128x128@2x.png"
for s in 16 24 48 256 512; do png "$s" "$tmp/$s.png"; done
convert "$tmp/16.png" "$tmp/24.png" "$here/32x32.png" "$tmp/48.png" "$here/64x64.png" "$tmp/256.png" "$here/icon.ico"
png2icns "$here/icon.icns" "$tmp/16.png" "$here/32x32.png" "$here/128x128.png" "$tmp/256.png" "$tmp/512.png" >/dev/null
