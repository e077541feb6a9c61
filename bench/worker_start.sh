#!/usr/bin/env bash
# Wall time of a short plexa-host run (0.1 s of test: load, start, stop,
# report) against the client's worker count, for host builds given side by
# side, interleaved so that the machine's load falls on all of them alike.
#
#   bench/worker_start.sh [--cores LIST] HOST [HOST ...]
#     --cores 0,1   run pinned to these processors (taskset), e.g. two as on CI
#     PLEXA_WORKERS="1000 2000 4000 8000"   the worker counts
#     PLEXA_LIMIT_S=60                      a run is killed after this long
set -euo pipefail
cores=""
if [ "${1:-}" = "--cores" ]; then
  cores=$2
  shift 2
fi
[ $# -ge 1 ] || { echo "usage: $0 [--cores LIST] HOST [HOST ...]" >&2; exit 2; }
workers=${PLEXA_WORKERS:-"1000 2000 4000 8000"}
limit=${PLEXA_LIMIT_S:-60}
pin=()
[ -n "$cores" ] && pin=(taskset -c "$cores")

printf "%-8s" workers
for host in "$@"; do printf "  %-24s" "$host"; done
echo
for n in $workers; do
  printf "%-8s" "$n"
  for host in "$@"; do
    start=$(date +%s.%N)
    status=0
    timeout -s KILL "$limit" "${pin[@]}" "$host" --duration 0.1 --no-progress --arg "thread_num=$n" \
      >/dev/null 2>&1 || status=$?
    seconds=$(echo "$(date +%s.%N) - $start" | bc)
    if [ "$status" -eq 137 ]; then
      printf "  %-24s" "> ${limit} s (killed)"
    else
      printf "  %-24s" "$(printf '%.2f s' "$seconds") (status $status)"
    fi
  done
  echo
done
