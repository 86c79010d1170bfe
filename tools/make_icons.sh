#!/usr/bin/env bash
# Renders the logo and the application icons from icons/pelu-med.svg.
#
#   connect/pelu-med.png     128 x 128 logo of the call prompt (RGBA)
#   icons/32x32.png          32 x 32 (also the default window icon, RGBA)
#   icons/128x128.png        128 x 128
#   icons/128x128@2x.png     256 x 256
#   icons/icon.ico           16 to 256 pixels
#   icons/icon.icns          16 to 1024 pixels, PNG entries
#   icons/tray.png           56 x 44 tray picture from icons/tray.svg (RGBA)
#
# Needs rsvg-convert (librsvg2-bin) and ImageMagick (imagemagick). The output
# is committed; run this again only after changing the SVG.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
svg="$root/icons/pelu-med.svg"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# render SIZE OUT: the SVG at SIZE x SIZE pixels as an 8-bit RGBA PNG.
render() {
  rsvg-convert --width "$1" --height "$1" --keep-aspect-ratio --format png \
    --output "$2" "$svg"
}

# be32 N: N as four bytes, most significant first.
be32() {
  local n=$1
  printf "\\$(printf '%03o' $(((n >> 24) & 255)))"
  printf "\\$(printf '%03o' $(((n >> 16) & 255)))"
  printf "\\$(printf '%03o' $(((n >> 8) & 255)))"
  printf "\\$(printf '%03o' $((n & 255)))"
}

# Icon family entries (four-character type and pixel size) holding PNG data.
icns_types=(icp4:16 icp5:32 icp6:64 ic07:128 ic08:256 ic09:512 ic10:1024
  ic11:32 ic12:64 ic13:256 ic14:512)

for size in 16 24 32 48 64 128 256 512 1024; do
  render "$size" "$work/$size.png"
done

cp "$work/128.png" "$root/connect/pelu-med.png"
cp "$work/32.png" "$root/icons/32x32.png"
cp "$work/128.png" "$root/icons/128x128.png"
cp "$work/256.png" "$root/icons/128x128@2x.png"

# Windows icon: one image per size; ImageMagick stores the 256 one as PNG.
convert "$work/16.png" "$work/24.png" "$work/32.png" "$work/48.png" \
  "$work/64.png" "$work/128.png" "$work/256.png" \
  -define png:exclude-chunks=date,time "$root/icons/icon.ico"

# macOS icon family: "icns", the total length, then type, length and PNG data
# per entry (each length counts its own 8-byte header).
body="$work/icns.body"
: >"$body"
for entry in "${icns_types[@]}"; do
  type="${entry%%:*}"
  png="$work/${entry##*:}.png"
  length=$(($(stat -c %s "$png") + 8))
  { printf '%s' "$type"; be32 "$length"; cat "$png"; } >>"$body"
done
{ printf 'icns'; be32 $(($(stat -c %s "$body") + 8)); cat "$body"; } \
  >"$root/icons/icon.icns"

rsvg-convert --width 56 --height 44 --format png --output "$root/icons/tray.png" "$root/icons/tray.svg"

echo "make_icons: wrote connect/pelu-med.png and icons/"
