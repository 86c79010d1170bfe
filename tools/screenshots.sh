#!/usr/bin/env bash
# Makes the screenshots of the call prompt, the dictation answer panel and the
# dictation indicator in docs/screenshots/ (shown in the README). Builds the page
# test host if needed and runs on a virtual display with a compositor, so that the
# transparent glass panels are drawn as they are on screen.
#
# Needs xvfb, xauth and xcompmgr (scripts/setup.sh installs them).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
host="$root/build/ci/tests/pages/page_host"
if [ ! -x "$host" ] || [ "${1:-}" = "--build" ]; then
  (cd "$root" && cmake --preset ci >/dev/null && cmake --build --preset ci --target page_host)
fi

export PELU_PAGE_HOST="$host"
xvfb-run --auto-servernum --server-args="-screen 0 1280x800x24" bash -c '
  xcompmgr -n 2>/dev/null & compositor=$!
  trap "kill $compositor 2>/dev/null || true" EXIT
  python3 "$1/tools/screenshots.py"
' _ "$root"
