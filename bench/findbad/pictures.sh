#!/usr/bin/env bash
# The pictures of findbad's benchmark: photographs and scans that Debian
# packages ship, each turned into three 8-bit bands (NAME.R, NAME.G, NAME.B)
# with png2img; large wallpapers scaled to fit 640 x 400 first (netpbm), one
# kept at full size. Gray pictures become three equal bands.
#
#   bench/findbad/pictures.sh BIN_DIR OUT_DIR
# Prints the base names made, one a line.
set -euo pipefail
bin=${1:?usage: pictures.sh BIN_DIR OUT_DIR}
out=${2:?usage: pictures.sh BIN_DIR OUT_DIR}
mkdir -p "$out"
sk=/usr/lib/python3/dist-packages/skimage/data
wp=/usr/share/wallpapers
mate=/usr/share/backgrounds/mate/nature
xp=/usr/share/xplanet/images
# name|content|file|scale (fit: into 640 x 400; full: as it is)
pictures="
autumn|landscape, leaves|$wp/Autumn/contents/images/2560x1600.jpg|fit
water|landscape, water and hills|$wp/BytheWater/contents/images/2560x1600.jpg|fit
glow|sunset, smooth sky|$wp/EveningGlow/contents/images/2560x1600.jpg|fit
glowfull|sunset, smooth sky, full size|$wp/EveningGlow/contents/images/2560x1600.jpg|full
cups|objects, sharp edges|$wp/ColorfulCups/contents/images/2560x1600.jpg|fit
storm|clouds, sky|$mate/Storm.jpg|fit
meadow|landscape, grass|$mate/GreenMeadow.jpg|fit
astronaut|face|$sk/astronaut.png|full
camera|face, man with camera (gray)|$sk/camera.png|full
page|document scan (gray)|$sk/page.png|full
text|printed text (gray)|$sk/text.png|full
coffee|objects|$sk/coffee.png|full
rocket|launch pad, structures|$sk/rocket.jpg|full
night|night lights, planet map|$xp/night.jpg|fit
earth|planet map|$xp/earth.jpg|fit
"
while IFS='|' read -r name _ file scale; do
  [ -n "$name" ] || continue
  [ -f "$out/$name.R" ] && { echo "$out/$name"; continue; }
  [ -f "$file" ] || { echo "pictures.sh: $file missing (scripts/deps.sh bench)" >&2; exit 2; }
  case "$file" in
    *.jpg) jpegtopnm -quiet "$file" ;;
    *.png) pngtopam "$file" ;;
  esac > "$out/$name.pnm"
  if [ "$scale" = fit ]; then
    pamscale -xyfit 640 400 "$out/$name.pnm" > "$out/$name.scaled" && mv "$out/$name.scaled" "$out/$name.pnm"
  fi
  ppmtoppm < "$out/$name.pnm" | pnmtopng > "$out/$name.png"
  rm -f "$out/$name.pnm"
  "$bin/png2img" "$out/$name.png" "$out/$name" > /dev/null
  # pnmtopng writes a gray PNG when every pixel is gray: one band, made three.
  if [ -f "$out/$name" ]; then
    for b in R G B; do cp "$out/$name" "$out/$name.$b"; done
    rm "$out/$name"
  fi
  echo "$out/$name"
done <<< "$pictures"
