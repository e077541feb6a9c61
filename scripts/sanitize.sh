#!/usr/bin/env bash
# Builds the test suites with a sanitizer and runs them:
#   scripts/sanitize.sh address   (AddressSanitizer with leak detection, and UBSan)
#   scripts/sanitize.sh thread    (ThreadSanitizer)
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:?address or thread}
dir=build-$kind
jobs=$(nproc)
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DPLEXA_SANITIZE="$kind" -DPLEXA_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j"$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
ctest --test-dir "$dir" --output-on-failure -j"$jobs" -LE 'slow|nosan'
