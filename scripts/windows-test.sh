#!/usr/bin/env bash
# The Windows build: cross-compiles with MinGW-w64 into build-win (or $1) and
# runs the test programs under Wine through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-win}
jobs=${PLEXA_JOBS:-8}

for tool in x86_64-w64-mingw32-g++-posix /usr/lib/wine/wine64; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "windows-test: $tool is missing (packages g++-mingw-w64-x86-64-posix and wine64)" >&2
    exit 1
  fi
done

t0=$(date +%s)
cmake -S . -B "$build" \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPLEXA_BUILD_TESTS=ON -DPLEXA_BUILD_BENCH=OFF -DPLEXA_BUILD_FUZZ=OFF
cmake --build "$build" -j"$jobs"
# Wine's start-up dominates; a few programs at a time share the one wineserver.
ctest --test-dir "$build" --output-on-failure -j4
echo "windows-test: done in $(( $(date +%s) - t0 )) s"
