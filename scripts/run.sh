#!/usr/bin/env bash
# Builds the program and runs it.
#
#   scripts/run.sh                  the program on a small demo server on this machine
#   scripts/run.sh --server URL     the program on a Pelu-Med server of your choice
#   scripts/run.sh --connect        the first start: the connect window
#
# Without a display (no DISPLAY), the program runs in a virtual one (xvfb-run).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
binary=build/default/app/pelu-med-desktop

launcher=()
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display found; running in a virtual display (xvfb-run)"
  launcher=(xvfb-run -a)
fi

if [ "${1:-}" = "--connect" ]; then
  shift
  exec "${launcher[@]}" "$binary" "$@"
fi
if [ $# -gt 0 ]; then
  exec "${launcher[@]}" "$binary" "$@"
fi

# The demo server plays the web application on loopback.
port_file=$(mktemp)
python3 tools/demo_server.py "$port_file" &
demo=$!
trap 'kill $demo 2>/dev/null || true; rm -f "$port_file"' EXIT
for _ in $(seq 1 50); do [ -s "$port_file" ] && break; sleep 0.1; done
echo "run: demo server on http://127.0.0.1:$(cat "$port_file")"
"${launcher[@]}" "$binary" --server "http://127.0.0.1:$(cat "$port_file")"
