#!/usr/bin/env bash
# Runs clang-tidy (the checks of .clang-tidy) over the project's own C++ sources
# with the compile commands of the ci build, in parallel, and exits with 1 on any
# finding. Needs the configured ci build (cmake --preset ci; its generated sources
# are left out). Usage: scripts/tidy.sh [FILE...]   (no FILE: every source)
# CLANG_TIDY names the binary; by default clang-tidy-19 (scripts/setup.sh installs
# it; older versions cannot read the C++23 standard library this code uses).
# TIDY_JOBS sets the parallelism (default: the number of processors).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
db=build/ci/compile_commands.json
if [ ! -f "$db" ]; then
  echo "tidy: $db is missing; run cmake --preset ci first" >&2
  exit 2
fi

tool="${CLANG_TIDY:-}"
if [ -z "$tool" ]; then
  for candidate in clang-tidy-19 clang-tidy; do
    if command -v "$candidate" >/dev/null; then tool="$candidate"; break; fi
  done
fi
if [ -z "$tool" ]; then
  echo "tidy: no clang-tidy found (scripts/setup.sh installs clang-tidy-19)" >&2
  exit 2
fi

if [ $# -gt 0 ]; then
  files=("$@")
else
  # The translation units of the compile database that are in the source tree
  # (not the generated ones under build/).
  mapfile -t files < <(python3 - "$db" "$root" <<'PY'
import json, sys
db, root = sys.argv[1], sys.argv[2].rstrip("/") + "/"
seen = sorted({e["file"] for e in json.load(open(db))})
print("\n".join(f for f in seen if f.startswith(root) and not f.startswith(root + "build/")))
PY
)
fi

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
start=$(date +%s)
# One clang-tidy per file; each writes its findings to a file of its own, so that
# parallel output does not interleave. The compile commands are g++'s: clang does
# not know some of its warning options, and libstdc++ 12 calls a function that
# clang's C++23 mode deprecates.
printf '%s\n' "${files[@]}" |
  xargs -r -P "${TIDY_JOBS:-$(nproc)}" -I{} sh -c '
    log="$1/$(printf %s "$2" | tr / _).log"
    "$0" -p build/ci --quiet --extra-arg=-Wno-unknown-warning-option \
      --extra-arg=-Wno-deprecated-declarations "$2" >"$log" 2>&1 || echo "$2" >>"$1/failed"' "$tool" "$out" {}
elapsed=$(( $(date +%s) - start ))
if [ -s "$out/failed" ]; then
  # The findings, each once (a header's finding shows in every file that includes it).
  cat "$out"/*.log | grep -E '(warning|error): ' | sort -u
  echo "tidy: findings in $(sort -u "$out/failed" | wc -l) of ${#files[@]} files ($tool, ${elapsed}s)" >&2
  exit 1
fi
echo "tidy: ${#files[@]} files clean ($tool, ${elapsed}s)"
