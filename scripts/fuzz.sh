#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for the given number of
# seconds (default 60) on a copy of its seed corpus. A crash fails the run and
# leaves its input in build-fuzz/crashes/: add it to tests/fuzz/corpus/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
if ! command -v clang++ >/dev/null; then
  echo "clang++ not found: fuzzing skipped"
  exit 0
fi
jobs=$(nproc)
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPLEXA_BUILD_FUZZ=ON -DPLEXA_BUILD_BENCH=OFF >/dev/null
targets=$(cmake --build build-fuzz --target help | sed -n 's/^\.\.\. \(fuzz_[a-z_]*\).*/\1/p' | sort -u)
[ -n "$targets" ] || { echo "no fuzz targets"; exit 0; }
# shellcheck disable=SC2086
cmake --build build-fuzz -j"$jobs" --target $targets
mkdir -p build-fuzz/crashes
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# One target a core: each still runs its full time, the stage takes a share of it.
run_target() {
  local t=$1 name=${1#fuzz_}
  local work=build-fuzz/corpus/$name log=build-fuzz/$1.log
  rm -rf "$work"; mkdir -p "$work"
  [ -d "tests/fuzz/corpus/$name" ] && cp -r "tests/fuzz/corpus/$name/." "$work/"
  if ! "build-fuzz/bin/$t" -max_total_time="$seconds" -print_final_stats=1 \
       -artifact_prefix=build-fuzz/crashes/"$t"- "$work" >"$log" 2>&1; then
    tail -40 "$log"
    echo "$t: FAILED (inputs in build-fuzz/crashes/)"
    return 1
  fi
  local runs speed
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  echo "$t: ${runs:-?} runs in ${seconds} s, ${speed:-?} exec/s, no crash"
}
failed=0
running=0
for t in $targets; do
  run_target "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
exit "$failed"
