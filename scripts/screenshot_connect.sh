#!/usr/bin/env bash
# Screenshot of the connect window on a first start, under Xvfb, into docs/.
# Needs a build: cmake --preset ci && cmake --build --preset ci
set -euo pipefail
cd "$(dirname "$0")/.."
binary="${1:-build/ci/app/pelu-med-desktop}"
out="${2:-docs/connect-window.png}"
xvfb-run -a -s "-screen 0 1280x800x24" python3 scripts/screenshot_connect.py "$binary" "$out"
