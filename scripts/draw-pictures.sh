#!/usr/bin/env bash
# Draws the client's pictures from their SVG sources in resources/: each at
# its size (logo.png, power.png: 128 px) and twice that for scaled screens
# (logo@2x.png, power@2x.png), and the menu icon's smaller sizes
# (resources/icons/). The pictures are kept in the repository; run this after
# changing an SVG. Needs rsvg-convert (Debian: librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/../resources"
for name in logo power; do
  rsvg-convert -w 128 -h 128 "$name.svg" -o "$name.png"
  rsvg-convert -w 256 -h 256 "$name.svg" -o "$name@2x.png"
done
mkdir -p icons
for size in 48 64; do
  rsvg-convert -w "$size" -h "$size" logo.svg -o "icons/kavrivpn-$size.png"
done
