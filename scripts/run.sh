#!/usr/bin/env bash
# Builds the program (only the program, not the tests) and runs it on the
# simulated Mac with the demo scenario and a control socket.
#
#   scripts/run.sh                  the program on a small demo server on this machine
#   scripts/run.sh --server URL     the program on a Pelu-Med server of your choice
#   scripts/run.sh --connect        the first start: the connect window
#
# The demo scenario (tools/demo-scenario.json) has a simulated Google Chrome playing
# a tone and a simulated Microsoft Teams that starts a call with a spoken German
# phrase after five seconds, and a simulated "TextEdit" in front whose text
# field takes what holding the simulated Fn key dictates. tools/simctl changes the
# simulated Mac while the program runs (the command to use is printed at the start).
#
# Without a display (no DISPLAY), the program runs in a virtual one (xvfb-run).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target pelu-med-desktop
binary=build/default/app/pelu-med-desktop

launcher=()
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display found; running in a virtual display (xvfb-run)"
  launcher=(xvfb-run -a)
fi

# The control socket lives in a private folder of this run.
control_dir=$(mktemp -d)
export PELU_SIM_SCENARIO="$root/tools/demo-scenario.json"
export PELU_SIM_CONTROL="$control_dir/control.sock"
demo=""
port_file=""
cleanup() {
  if [ -n "$demo" ]; then kill "$demo" 2>/dev/null || true; fi
  rm -rf "$control_dir"
  if [ -n "$port_file" ]; then rm -f "$port_file"; fi
}
trap cleanup EXIT

args=("$@")
if [ "${1:-}" = "--connect" ]; then
  args=("${@:2}")
elif [ $# -eq 0 ]; then
  # The demo server plays the web application on loopback.
  port_file=$(mktemp)
  python3 tools/demo_server.py "$port_file" &
  demo=$!
  for _ in $(seq 1 50); do [ -s "$port_file" ] && break; sleep 0.1; done
  echo "run: demo server on http://127.0.0.1:$(cat "$port_file")"
  args=(--server "http://127.0.0.1:$(cat "$port_file")")
fi

cat <<INFO
run: the simulated Mac plays tools/demo-scenario.json; change it from another terminal:
       export PELU_SIM_CONTROL=$PELU_SIM_CONTROL
       tools/simctl audio.processes
       tools/simctl audio.process.set '{"pid": 5151, "output": false}'
       tools/simctl windows
     (every op: README.md, "For developers")
INFO
"${launcher[@]}" "$binary" "${args[@]}"
