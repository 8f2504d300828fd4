#!/usr/bin/env bash
# Renders the board photograph with POV-Ray (board.pov) and stores it as the progressive JPEG
# that Settings shows, with an embedded sRGB profile (sRGB.icc, the one the photograph has
# always carried), at about 100 KB at most. Needs povray and imagemagick; takes a minute or two.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Anti-aliased, with the camera's depth of field and the soft light's area shadows.
povray -D +Iboard.pov +O"$work/board.png" +W600 +H426 +Q11 +A0.05 +AM2 +R3 +FN >/dev/null 2>&1 ||
  { echo "povray failed" >&2; exit 1; }
# What a camera adds: the lens darkens the corners a little, the sensor a fine grain.
convert -size 600x426 radial-gradient:white-'#b8b8b8' -resize 600x426! "$work/vignette.png"
convert "$work/board.png" \( "$work/vignette.png" -level 0%,100% \) -compose multiply -composite \
  -seed 8 -attenuate 0.2 +noise Gaussian "$work/photo.png"
quality=${QUALITY:-90}
while :; do
  convert "$work/photo.png" -strip -profile sRGB.icc -interlace Plane -sampling-factor 2x1 -quality "$quality" \
    "$work/board.jpg"
  [ "$(stat -c %s "$work/board.jpg")" -le 102400 ] || [ "$quality" -le 70 ] && break
  quality=$((quality - 2))
done
cp "$work/board.jpg" ../template.BoardImage1.jpg
echo "quality $quality: $(stat -c %s ../template.BoardImage1.jpg) bytes"
