#!/usr/bin/env bash
# Takes the picture of the harness window shown in docs/install.md: starts a private
# Xvfb, opens the window from the build tree, grabs it with ffmpeg.
#   harness/screenshot.sh [BUILD_DIR] [OUT.png]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
OUT="${2:-$ROOT/docs/harness.png}"

exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1280x480x24 -nolisten tcp &
xvfb=$!
harness=
trap 'kill ${harness:+$harness} $xvfb 2>/dev/null || true' EXIT
read -r -u "$fd" display
export DISPLAY=":$display"

QT_QPA_PLATFORM=xcb "$BUILD/bin/harness" &
harness=$!
for _ in $(seq 50); do
  info="$(xwininfo -name 'Zelmor API Harness' 2>/dev/null)" && break
  sleep 0.1
done
sleep 1  # let the first paint finish
geom() { awk -v k="$1" -F: '$1 ~ k {gsub(/ /, "", $2); print $2}' <<<"$info"; }
x="$(geom 'Absolute upper-left X')"; y="$(geom 'Absolute upper-left Y')"
w="$(geom '^ *Width')"; h="$(geom '^ *Height')"
ffmpeg -loglevel error -y -f x11grab -draw_mouse 0 -video_size "${w}x${h}" -i "$DISPLAY+$x,$y" \
  -frames:v 1 "$OUT"
echo "$OUT: ${w}x${h}"
