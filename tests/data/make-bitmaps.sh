#!/usr/bin/env bash
# Makes the bitmaps written by a real image tool (ImageMagick's convert, from Debian's
# imagemagick package) that the import tests read. They are committed; run this again only
# to renew them.
set -euo pipefail
cd "$(dirname "$0")"
convert=/usr/bin/convert

# A 64 x 48 picture whose blue crosses the threshold often; red and green differ from blue.
python3 - <<'PY'
w, h = 64, 48
rows = bytearray()
for y in range(h):
    for x in range(w):
        blue = (x * 4 + y * 3) % 256
        rows += bytes([255 - blue, (x * y) % 256, blue])  # red, green, blue
open("pattern.ppm", "wb").write(b"P6 64 48 255\n" + rows)
PY

"$convert" pattern.ppm -type TrueColor BMP3:im-bmp3-24.bmp
"$convert" pattern.ppm -type TrueColor BMP:im-default-24.bmp
"$convert" pattern.ppm -type Palette -colors 200 BMP3:im-8.bmp
"$convert" pattern.ppm -define bmp:subtype=RGB565 BMP:im-16.bmp
"$convert" pattern.ppm -type TrueColorAlpha -alpha on BMP:im-32.bmp
# The 8-bit picture again, uncompressed: ImageMagick run-length codes 8-bit BMPs unless told
# not to.
"$convert" pattern.ppm -type Palette -colors 200 -compress None BMP3:im-8-plain.bmp
