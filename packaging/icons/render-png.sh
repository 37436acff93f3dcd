#!/usr/bin/env bash
# Renders the icon's PNG sizes from the SVG. The PNGs are committed, so building needs no SVG
# renderer; run this (needs rsvg-convert, package librsvg2-bin) after changing the SVG.
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 24 32 48 64 128 256 512; do
    rsvg-convert -w "$size" -h "$size" io.glimmora.Glimmora.svg -o "io.glimmora.Glimmora-$size.png"
done
