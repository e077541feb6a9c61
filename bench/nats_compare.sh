#!/usr/bin/env bash
# The bridge against the bare libnats request/reply hop, same window, same
# server, at 1, 2 and 4 answering processes, interleaved (bare, bridge, bare,
# bridge, ...) so that the load of a shared machine falls on both alike.
# Pinned: the server on CPUS_SERVER, the answering processes on CPUS_SERVE,
# the generator on CPUS_GEN.
#   bench/nats_compare.sh [SECONDS] [ROUNDS]      (defaults 4 and 3)
# Prints each run and, per process count, the medians and their ratio.
# BIN=DIR takes the programs from DIR (default build/bin), e.g. a copy of
# another build's, to compare two builds in one session.
# MIXED=1 adds the crossed pairings to every round, to tell which side loses
# rate: the bare requester against `serve` (sending a request captured from
# the bridge, which serve can load) and the bridge against the bare
# responder (answering as serve does: the registration answer captured from
# serve, every other request echoed).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-4}
rounds=${2:-3}
mixed=${MIXED:-0}
source bench/nats_bench_setup.sh

bare() {  # bare K [PAYLOAD [CAPTURED]]: replies/s of the bare requester
  local k=$1 payload=${2:-$bytes} captured=${3:-} subject=bare.$RANDOM responders=() i
  rm -f "$work"/resp.*
  for i in $(seq 1 "$k"); do
    taskset -c "$cpus_serve" "$bin/nats_bare_reqrep" respond "$url" "$subject" $((seconds + 3)) $captured >"$work/resp.$i" &
    responders+=($!)
  done
  for i in $(seq 1 "$k"); do until grep -q responding "$work/resp.$i" 2>/dev/null; do sleep 0.02; done; done
  taskset -c "$cpus_gen" "$bin/nats_bare_reqrep" request "$url" "$subject" "$seconds" $senders $transfer $wait "$payload" |
    sed -n 's/.*: \([0-9]*\) replies\/s/\1/p'
  kill "${responders[@]}" 2>/dev/null || true; wait "${responders[@]}" 2>/dev/null || true
}
start_serves() {  # start_serves K SUBJECT: K serve processes, ready
  local k=$1 subject=$2 i
  serves=()
  rm -f "$work"/serve.*
  for i in $(seq 1 "$k"); do
    taskset -c "$cpus_serve" "$bin/plexa-host" serve --nats "$url" --subject "$subject" --name "s$i" >"$work/serve.$i" 2>&1 &
    serves+=($!)
  done
  for i in $(seq 1 "$k"); do until grep -q answering "$work/serve.$i" 2>/dev/null; do sleep 0.02; done; done
}
stop_serves() { kill -TERM "${serves[@]}" 2>/dev/null || true; wait "${serves[@]}" 2>/dev/null || true; }
bare_serve() {  # bare_serve K: replies/s of the bare requester against serve
  local k=$1 subject=mixed.$RANDOM
  start_serves "$k" "$subject"
  taskset -c "$cpus_gen" "$bin/nats_bare_reqrep" request "$url" "$subject" "$seconds" $senders $transfer $wait \
    "@$work/captured.request" | sed -n 's/.*: \([0-9]*\) replies\/s/\1/p'
  stop_serves
}
bridge_bare() {  # bridge_bare K: real answers/s of plexa-host over the bare responder
  local k=$1 subject=mixed.$RANDOM responders=() i
  rm -f "$work"/resp.* "$work/run.json"
  for i in $(seq 1 "$k"); do
    taskset -c "$cpus_serve" "$bin/nats_bare_reqrep" respond "$url" "$subject" $((seconds + 5)) "$work/captured" >"$work/resp.$i" &
    responders+=($!)
  done
  for i in $(seq 1 "$k"); do until grep -q responding "$work/resp.$i" 2>/dev/null; do sleep 0.02; done; done
  taskset -c "$cpus_gen" "$bin/plexa-host" examples/async.xml --duration "$seconds" --no-progress --nats "$url" \
    --subject "$subject" --json "$work/run.json" >/dev/null 2>&1 || true
  kill "${responders[@]}" 2>/dev/null || true; wait "${responders[@]}" 2>/dev/null || true
  python3 -c "import json; print(round(json.load(open('$work/run.json'))['answers_per_s']))" 2>/dev/null || echo ""
}
# The registration, serve's answer to it and one request, as the bridge and
# serve exchange them, for the crossed pairings.
capture() {
  local subject=capture.$RANDOM
  taskset -c "$cpus_serve" "$bin/nats_bare_reqrep" capture "$url" "$subject" 10 "$work/captured" >"$work/capture.log" &
  local cap=$!
  until grep -q capturing "$work/capture.log" 2>/dev/null; do sleep 0.02; done
  start_serves 1 "$subject"
  taskset -c "$cpus_gen" "$bin/plexa-host" examples/async.xml --duration 1 --no-progress --nats "$url" \
    --subject "$subject" >/dev/null 2>&1 || true
  stop_serves
  wait "$cap" || { echo "nothing captured" >&2; exit 1; }
}
bridge() {  # bridge K: real answers/s of plexa-host over serve
  local k=$1 subject=bridge.$RANDOM
  start_serves "$k" "$subject"
  taskset -c "$cpus_gen" "$bin/plexa-host" examples/async.xml --duration "$seconds" --no-progress --nats "$url" \
    --subject "$subject" --json "$work/run.json" >/dev/null 2>&1
  stop_serves
  python3 -c "import json; print(round(json.load(open('$work/run.json'))['answers_per_s']))"
}
# A run that gave no figure (shown as "/s" in its line) is left out of the median.
median() { tr ' ' '\n' | grep -E '^[0-9]+$' | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

ratio() { python3 -c "print(f'{$1 / $2:.2f}' if '$1' and '$2' else '-')"; }

echo "window: $senders senders x $transfer (wait $wait); $seconds s runs, $rounds rounds; cpus server $cpus_server, serve $cpus_serve, generator $cpus_gen; $bin; load $(cut -d' ' -f1 /proc/loadavg)"
[ "$mixed" = 1 ] && capture
for k in 1 2 4; do
  b=() r=() bs=() rb=()
  for round in $(seq 1 "$rounds"); do
    b+=("$(bare "$k")")
    r+=("$(bridge "$k")")
    if [ "$mixed" = 1 ]; then
      bs+=("$(bare_serve "$k")")
      rb+=("$(bridge_bare "$k")")
      echo "  $k serve: round $round bare ${b[-1]}/s, bridge ${r[-1]}/s, bare->serve ${bs[-1]}/s, bridge->bare ${rb[-1]}/s"
    else
      echo "  $k serve: round $round bare ${b[-1]}/s, bridge ${r[-1]}/s"
    fi
  done
  mb=$(echo "${b[@]}" | median) mr=$(echo "${r[@]}" | median)
  echo "$k serve process(es): bare $mb/s, bridge $mr/s, ratio $(ratio "$mr" "$mb") (load $(cut -d' ' -f1 /proc/loadavg))"
  if [ "$mixed" = 1 ]; then
    mbs=$(echo "${bs[@]}" | median) mrb=$(echo "${rb[@]}" | median)
    echo "$k crossed: bare->serve $mbs/s ($(ratio "$mbs" "$mb") of bare), bridge->bare $mrb/s ($(ratio "$mrb" "$mb") of bare)"
  fi
done
