#!/usr/bin/env bash
# Makes the pictures written by a real image tool (ImageMagick's convert, from Debian's
# imagemagick package) that the picture tests read. They are committed; run this again only
# to renew them.
set -euo pipefail
cd "$(dirname "$0")"
convert=/usr/bin/convert

# A logo: a white square on a transparent field, 200 x 150.
"$convert" -size 200x150 xc:none -fill white -draw "rectangle 70,45 129,104" logo.png
# Wholly transparent white: unlit.
"$convert" -size 64x48 xc:"rgba(255,255,255,0)" PNG32:clear.png
# Mid grey at 16 bits, and as a palette picture.
"$convert" -size 80x60 xc:"gray(50%)" -depth 16 grey16.png
"$convert" -size 80x60 xc:"gray(50%)" -type Palette PNG8:grey-palette.png

# Upright, the picture is 80 x 60 with its top 20 rows white. Stored turned a quarter to the
# left, with EXIF orientation 6 (turn right to show), as a phone writes it.
"$convert" -size 80x60 xc:black -fill white -draw "rectangle 0,0 79,19" upright.png
"$convert" upright.png -rotate -90 -quality 95 rotated.jpg
with_orientation() { ../../scripts/with-exif-orientation "$@"; }
with_orientation rotated.jpg 6 rotated-exif6.jpg
rm rotated.jpg

# Every orientation: upright, 80 x 60 with only its top-left 40 x 20 white; stored as the
# opposite of what its orientation tag says to do for showing it.
"$convert" -size 80x60 xc:black -fill white -draw "rectangle 0,0 39,19" corner.png
stored=([2]=-flop [3]="-rotate 180" [4]=-flip [5]=-transpose [6]="-rotate -90" [7]=-transverse [8]="-rotate 90")
for k in 2 3 4 5 6 7 8; do
  # shellcheck disable=SC2086
  "$convert" corner.png ${stored[$k]} -quality 95 stored.jpg
  with_orientation stored.jpg "$k" "orientation-$k.jpg"
done
rm corner.png stored.jpg
"$convert" upright.png -quality 95 baseline.jpg
"$convert" upright.png -quality 95 -interlace Plane progressive.jpg
rm upright.png

# Animations whose frame k lights the band of columns 5k to 5k + 4, for 4, 6 and 12 frames.
bands() {
  local count=$1 out=$2 shift=${3:-}
  local args=()
  for k in $(seq 0 $((count - 1))); do
    args+=(\( -size 64x48 xc:black -fill white -draw "rectangle $((5 * k)),0 $((5 * k + 4)),47" \))
  done
  "$convert" -delay 10 -loop 0 "${args[@]}" $shift "$out"
}
bands 6 bands6.gif
bands 12 bands12.gif
# The same 4 frames, stored as ImageMagick optimises them: later frames only the part that
# changes, over what the disposal rules leave.
bands 4 bands4-optimised.gif "-layers Optimize"

# 16-bit PNGs of each colour type, plain and Adam7-interlaced: each pair decodes alike.
"$convert" -size 48x36 gradient:"#ff2010-#1030e0" -depth 16 PNG48:rgb16.png
"$convert" -size 48x36 gradient:"#ff201080-#1030e0ff" -depth 16 PNG64:rgba16.png
"$convert" -size 48x36 gradient:white-black -depth 16 -define png:color-type=0 gray16.png
"$convert" -size 48x36 gradient:"#ffffff40-#000000ff" -depth 16 -define png:color-type=4 graya16.png
for f in rgb16 rgba16 gray16 graya16; do
  "$convert" "$f.png" -interlace PNG "$f-interlaced.png"
done

# The logo and the 6-frame animation as WebP (lossless, so they decode to the same pixels),
# and the logo as HEIC and AVIF (lossy).
"$convert" logo.png -define webp:lossless=true logo.webp
"$convert" bands6.gif -define webp:lossless=true bands6.webp
"$convert" logo.png -quality 90 logo.heic
"$convert" logo.png -quality 90 logo.avif
# The 6-frame animation with each frame's rows interlaced, in four passes.
"$convert" bands6.gif -interlace GIF bands6-interlaced.gif
