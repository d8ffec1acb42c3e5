#!/usr/bin/env bash
# Renders the application's icons from icon.svg: 32x32.png, 128x128.png, icon.ico (16, 32, 48
# and 256) and window-icon.rgba (150x150 raw R,G,B,A bytes, rows from the top, which the build
# compiles into the program). Run by hand after changing icon.svg, and commit the results.
# Needs rsvg-convert (librsvg2-bin) and Debian's python3 with PIL (python3-pil).
set -euo pipefail
cd "$(dirname "$0")"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for size in 16 32 48 128 150 256; do
  rsvg-convert --width "$size" --height "$size" --keep-aspect-ratio icon.svg -o "$work/$size.png"
done
cp "$work/32.png" 32x32.png
cp "$work/128.png" 128x128.png

/usr/bin/python3 - "$work" <<'PY'
import sys
from PIL import Image

work = sys.argv[1]
# Each size drawn from the vector, not scaled down from the largest picture.
pictures = [Image.open(f"{work}/{size}.png").convert("RGBA") for size in (256, 48, 32, 16)]
pictures[0].save("icon.ico", format="ICO", sizes=[p.size for p in pictures], append_images=pictures[1:])

window = Image.open(f"{work}/150.png").convert("RGBA")
pixels = window.tobytes("raw", "RGBA")
assert window.size == (150, 150) and len(pixels) == 150 * 150 * 4
with open("window-icon.rgba", "wb") as out:
    out.write(pixels)
PY
