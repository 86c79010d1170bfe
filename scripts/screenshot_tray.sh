#!/usr/bin/env bash
# Screenshot of the tray menu after a left click on the tray icon, under Xvfb
# with the tray host of tools/tray_host, into docs/.
# Needs a build: cmake --preset ci && cmake --build --preset ci
set -euo pipefail
cd "$(dirname "$0")/.."
binary="${1:-build/ci/app/pelu-med-desktop}"
out="${2:-docs/tray-menu.png}"
xvfb-run -a -s "-screen 0 1280x800x24" python3 scripts/screenshot_tray.py "$binary" "$out"
