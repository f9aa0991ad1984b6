#!/usr/bin/env bash
# Renders korvadel.svg into the raster icons checked in beside it: the PNG sizes of the icon
# theme's hicolor folders, and korvadel.ico for the Windows executable's resources. Run it after
# changing the SVG (needs rsvg-convert from librsvg2-bin, and ImageMagick's convert for the .ico).
set -euo pipefail
cd "$(dirname "$0")"
sizes=(16 24 32 48 64 128 256)
for s in "${sizes[@]}"; do
    rsvg-convert -w "$s" -h "$s" korvadel.svg -o "korvadel-$s.png"
done
convert korvadel-16.png korvadel-24.png korvadel-32.png korvadel-48.png korvadel-64.png \
    korvadel-256.png korvadel.ico
