#!/usr/bin/env bash
# Soak: the asynchronous test at full speed through plexa-host for a long
# run, with the resident memory sampled every 10 s. Reports the growth
# between the first minute and the end; the goal is less than 5 MB. Not
# part of CI.
#
#   scripts/soak.sh [SECONDS]          default 600 (10 minutes)
#
# Environment: BUILD_DIR (default build-soak, configured as Release when it
# does not exist), SAMPLE_SECONDS (10), FROM_SECONDS (60: where growth is
# measured from), GOAL_KB (5120), OUT_DIR (BUILD_DIR/soak).
set -euo pipefail
cd "$(dirname "$0")/.."

duration=${1:-600}
build=${BUILD_DIR:-build-soak}
sample=${SAMPLE_SECONDS:-10}
from=${FROM_SECONDS:-60}
goal_kb=${GOAL_KB:-5120}
out=${OUT_DIR:-$build/soak}

if [ "$from" -ge "$duration" ]; then
  echo "soak: the run ($duration s) must be longer than the point growth is measured from ($from s)" >&2
  exit 2
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DPLEXA_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j"$(( $(nproc) < 6 ? $(nproc) : 6 ))" --target plexa-host qsv_norvclient >/dev/null
mkdir -p "$out"

# Four senders and four workers on each side, no pause between rounds.
"$build/bin/plexa-host" --duration "$duration" --no-progress --encoding gbk \
  --arg thread_num=4 --arg sendthread_num=4 --arg send_num=200000 --arg transfer_num=2000 \
  --arg wait_num=1000 --arg sleeptime=0 --arg reg_wait_time=200 --answer workers=4 \
  --json "$out/summary.json" >"$out/stdout.log" 2>"$out/stderr.log" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' INT TERM

rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null; }

samples="$out/rss.tsv"
printf 'seconds\trss_kb\n' >"$samples"
start=$(date +%s)
from_kb=""
last_kb=""
elapsed=0
while kill -0 "$pid" 2>/dev/null; do
  sleep "$sample"
  elapsed=$(( $(date +%s) - start ))
  kb=$(rss_kb "$pid") || break
  [ -n "$kb" ] || break
  printf '%d\t%d\n' "$elapsed" "$kb" >>"$samples"
  printf 'soak: %4d s  rss %7d kB\n' "$elapsed" "$kb"
  if [ -z "$from_kb" ] && [ "$elapsed" -ge "$from" ]; then from_kb=$kb; fi
  # The last sample taken while the test still runs, not during its wind-down.
  if [ "$elapsed" -le "$duration" ]; then last_kb=$kb; fi
done
status=0
wait "$pid" || status=$?

echo
grep -E 'requests answered|answers/s|live messages|threads left' "$out/stdout.log" || true
if [ "$status" -ne 0 ]; then
  echo "soak: plexa-host ended with status $status (see $out/stderr.log)" >&2
  exit 1
fi
if [ -z "$from_kb" ] || [ -z "$last_kb" ]; then
  echo "soak: too few samples to measure growth" >&2
  exit 1
fi
growth=$(( last_kb - from_kb ))
echo "soak: resident memory ${from_kb} kB at ${from} s, ${last_kb} kB at the end of a ${duration} s run:" \
     "growth ${growth} kB (goal below ${goal_kb} kB); samples in $samples"
[ "$growth" -lt "$goal_kb" ]
