#!/usr/bin/env bash
# Renders the board photograph and stores it as a progressive JPEG with an embedded sRGB
# colour profile (about 95 KB). Needs python3 and imagemagick; the profile comes with
# ghostscript's colour files (/usr/share/color/icc/ghostscript/srgb.icc).
set -euo pipefail
cd "$(dirname "$0")"
profile=${ICC_PROFILE:-/usr/share/color/icc/ghostscript/srgb.icc}
python3 render_board.py > /tmp/board.ppm
convert /tmp/board.ppm -strip -profile "$profile" -interlace Plane -sampling-factor 1x1 -quality "${QUALITY:-92}" ../template.BoardImage1.jpg
rm -f /tmp/board.ppm
ls -l ../template.BoardImage1.jpg
