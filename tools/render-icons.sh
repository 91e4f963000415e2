#!/usr/bin/env bash
# Renders the PNG sizes of the icon from share/icons/velmora.svg (needs rsvg-convert from librsvg2-bin). Run it
# after changing the SVG and commit the PNGs with it.
set -euo pipefail
cd "$(dirname "$0")/../share/icons"
for size in 16 32 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" velmora.svg -o "velmora-$size.png"
done
