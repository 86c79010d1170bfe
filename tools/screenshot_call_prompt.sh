#!/usr/bin/env bash
# Screenshots of the call prompt panel as the running program shows it: the real
# executable on the simulated Mac, under Xvfb with a compositor, over a desktop
# picture. A simulated meeting application and a browser start using the
# microphone; the panel opens and is captured with the desktop around it.
#
# Needs a build (cmake --preset ci && cmake --build --preset ci) and xvfb, xauth,
# xcompmgr and imagemagick (scripts/setup.sh installs them).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
binary="${1:-$root/build/ci/app/pelu-med-desktop}"
out="${2:-$root/docs/screenshots}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The screen is wide enough that the main window (1280 wide, placed at the left)
# leaves the top right corner to the desktop.
xvfb-run --auto-servernum --server-args="-screen 0 2560x1200x24" bash -c '
  set -euo pipefail
  work="$1"; root="$2"; binary="$3"; out="$4"
  # A desktop picture: a dusk gradient with soft hills, so that a translucent
  # panel shows what lies behind it.
  /usr/bin/convert -size 2560x1200 gradient:"#3d6fa3-#e9965a" \
    \( -size 2560x1200 xc:none -fill "#2f5d50" -draw "ellipse 1900,1250 1100,520 0,360" \
       -fill "#3f7a63" -draw "ellipse 2500,1300 800,560 0,360" -blur 0x6 \) -composite \
    -fill "#fbe7c6" -draw "circle 2500,60 2500,0" "$work/desktop.png"
  # The picture fills a plain window at the bottom of the stack (this display has
  # no window manager, so windows mapped later lie above it).
  display -immutable -borderwidth 0 -geometry +0+0 -title desktop "$work/desktop.png" & desktop=$!
  xcompmgr -n 2>/dev/null & compositor=$!
  trap "kill $compositor $desktop 2>/dev/null || true" EXIT
  for _ in $(seq 100); do
    xwininfo -root -tree | grep -q "\"desktop\"" && break
    sleep 0.1
  done
  python3 "$root/tools/screenshot_call_prompt.py" "$binary" "$out"
' _ "$work" "$root" "$binary" "$out"
