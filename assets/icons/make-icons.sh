#!/usr/bin/env bash
# Renders the program's icons from the logo (assets/logo.svg). The results are committed,
# so a build never needs these tools; run this again after changing the logo.
#   Needs: rsvg-convert (librsvg2-bin), convert (imagemagick), png2icns (icnsutils).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
logo="$here/../logo.svg"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

render() { rsvg-convert -w "$1" -h "$1" "$logo" -o "$2"; }

# The installer icon set.
render 32 "$here/32x32.png"
render 128 "$here/128x128.png"
render 256 "$here/128x128@2x.png"
for size in 16 24 48 64 256 512; do render "$size" "$work/$size.png"; done
cp "$here/32x32.png" "$work/32.png"
cp "$here/128x128.png" "$work/128.png"
convert "$work/16.png" "$work/24.png" "$work/32.png" "$work/48.png" "$work/64.png" "$work/128.png" "$work/256.png" \
  "$here/icon.ico"
png2icns "$here/icon.icns" "$work/16.png" "$work/32.png" "$work/128.png" "$work/256.png" "$work/512.png" >/dev/null

# The window icon compiled into the program: 32 x 32 straight RGBA, 4096 bytes.
convert "$here/32x32.png" -depth 8 "RGBA:$here/32x32.rgba"
test "$(stat -c %s "$here/32x32.rgba")" -eq 4096

# The logo images the pages use.
render 512 "$here/../logo.png"
