#!/usr/bin/env bash
# Builds everything, runs clang-tidy (scripts/tidy.sh) and every test: the unit,
# page and end-to-end tests (CTest), the tests that need no browser engine under
# AddressSanitizer and UndefinedBehaviorSanitizer, the concurrency tests under ThreadSanitizer, the
# Qt-free libraries' tests built with clang and libc++ and the fuzz targets for a
# bounded time. Usage: scripts/test.sh   (from anywhere)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
export QTWEBENGINE_DISABLE_SANDBOX_IF_ROOT=1

echo "== format (.clang-format)"
bash scripts/format.sh --check

echo "== build (warnings as errors)"
cmake --preset ci >/dev/null
cmake --build --preset ci -j "$jobs"

echo "== clang-tidy (.clang-tidy) over the project's sources"
bash scripts/tidy.sh

echo "== tests"
ctest --preset ci -j "$jobs" --timeout 600

echo "== tests without the browser engine under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --preset debug >/dev/null
cmake --build --preset debug -j "$jobs"
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  ctest --preset debug -j "$jobs" --timeout 600

echo "== concurrency tests under ThreadSanitizer"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --preset tsan -j "$jobs" --timeout 600

echo "== Qt-free libraries with clang and libc++"
cmake --preset libcxx >/dev/null
cmake --build --preset libcxx -j "$jobs"
ctest --preset libcxx -j "$jobs" --timeout 600

if [ -f fuzz/CMakeLists.txt ]; then
  echo "== fuzz targets (bounded)"
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$jobs"
  for f in build/fuzz/fuzz/fuzz_*; do
    [ -x "$f" ] || continue
    corpus="fuzz/corpus/$(basename "$f")"
    mkdir -p "build/fuzz/corpus-$(basename "$f")"
    "$f" -max_total_time="${PELU_FUZZ_SECONDS:-30}" -max_len=4096 -timeout=5 \
      "build/fuzz/corpus-$(basename "$f")" $( [ -d "$corpus" ] && echo "$corpus" ) 2>&1 | tail -n 3
  done
fi
echo "== all tests passed"
