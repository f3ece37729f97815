#!/usr/bin/env bash
# Makes the pictures the README's examples use, with ImageMagick's convert (Debian's
# imagemagick package). They are committed; run this again only to renew them.
#   mine.bmp         a 64 x 48, 24-bit BMP, the dialog's own kind: a ring
#   bad.bmp          the same file cut short, as a broken download leaves it
#   phone-photo.jpg  a 320 x 240 landscape stored turned a quarter to the left with EXIF
#                    orientation 6, as a phone writes a photo held sideways
#   logo.png         a play button on a transparent field
#   bands6.gif       a 6-frame animation: a band of light moving right
set -euo pipefail
cd "$(dirname "$0")"
convert=/usr/bin/convert

"$convert" -size 64x48 xc:black -fill "rgb(50,170,220)" -draw "circle 32,24 32,6" \
  -fill black -draw "circle 32,24 32,13" -type TrueColor BMP3:mine.bmp
head -c 1000 mine.bmp >bad.bmp

"$convert" -size 240x160 xc:none -fill none -stroke white -strokewidth 12 \
  -draw "circle 120,80 120,18" -stroke none -fill white -draw "polygon 100,48 100,112 156,80" \
  -define png:exclude-chunks=date,time logo.png

# The landscape: sky, sun, two hills, a tree.
"$convert" -size 320x240 gradient:"#8ccbea-#e8e4c8" \
  -fill "#fbeea0" -draw "circle 226,58 226,32" \
  -fill "#2f6e31" -draw "ellipse 60,240 160,80 0,360" \
  -fill "#3b8a3e" -draw "ellipse 250,250 170,90 0,360" \
  -fill "#8a5a2b" -draw "rectangle 150,110 160,186" \
  -fill "#2f7d33" -draw "circle 155,110 155,86" landscape.png
"$convert" landscape.png -rotate -90 -quality 90 stored.jpg
rm landscape.png
../../scripts/with-exif-orientation stored.jpg 6 phone-photo.jpg
rm stored.jpg

args=()
for k in 0 1 2 3 4 5; do
  args+=(\( -size 64x48 xc:black -fill white -draw "rectangle $((10 * k + 2)),0 $((10 * k + 11)),47" \))
done
"$convert" -delay 10 -loop 0 "${args[@]}" bands6.gif

# The README shows the photo as a phone's viewer would, upright.
"$convert" phone-photo.jpg -auto-orient -define png:exclude-chunks=date,time ../phone-photo.png

# A ladybird on a leaf, small in an 800 x 600 photo: fitted whole it is a few pixels, zoomed
# onto it (--zoom, --offset) it reads.
"$convert" -size 800x600 gradient:"#dfe9d0-#9fb98a" \
  -fill "#24561b" -draw "translate 400,320 rotate -18 ellipse 0,0 330,150 0,360" \
  -stroke "#1a3f14" -strokewidth 6 -draw "translate 400,320 rotate -18 line -320,0 320,0" -stroke none \
  -fill "#ff4a30" -draw "circle 560,220 560,188" \
  -fill black -draw "circle 560,186 560,174" -draw "rectangle 558,190 562,252" \
  -draw "circle 544,208 544,200" -draw "circle 576,208 576,200" \
  -draw "circle 540,234 540,227" -draw "circle 580,234 580,227" \
  -quality 90 -define jpeg:sampling-factor=2x2 ladybird.jpg
