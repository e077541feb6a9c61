#!/usr/bin/env bash
# What one answer costs each process, bare libnats against the bridge with
# serve: CPU time and system calls per answer of the generator, of the
# answering processes and of the NATS server, counted by perf over one run of
# each, interleaved (bare, bridge, bare, bridge, ...). A side that writes in
# smaller batches shows more writes per answer, and makes the server read
# and write more often.
#   bench/nats_cost.sh [SECONDS] [ROUNDS] [PROCESSES]    (defaults 3, 2 and 1)
# Pinned as bench/nats_compare.sh pins; BIN=DIR as there. Needs perf with the
# syscall tracepoints (root, or perf_event_paranoid at -1). RESULTS_TSV=FILE
# also appends each run's generator CPU per answer and rate (bench/run's table).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-3}
rounds=${2:-2}
k=${3:-1}
source bench/nats_bench_setup.sh
events=task-clock,raw_syscalls:sys_enter,syscalls:sys_enter_futex,syscalls:sys_enter_read,syscalls:sys_enter_write,syscalls:sys_enter_writev,syscalls:sys_enter_sendto,syscalls:sys_enter_recvfrom,syscalls:sys_enter_epoll_wait,syscalls:sys_enter_sched_yield

# Prints one process's figures per answer: CPU us, then each system call;
# with KEY and RESULTS_TSV set, also appends "KEY<tab>CPU us" to that file.
per_answer() {  # per_answer LABEL FILE ANSWERS [KEY]
  python3 - "$1" "$2" "$3" "${4:-}" "${RESULTS_TSV:-}" <<'EOF'
import sys
label, path, answers = sys.argv[1], sys.argv[2], float(sys.argv[3])
key, tsv = sys.argv[4], sys.argv[5]
c = {}
for line in open(path):
    parts = line.strip().split(',')
    if len(parts) > 2 and parts[0].replace('.', '', 1).isdigit():
        c[parts[2]] = c.get(parts[2], 0.0) + float(parts[0])
cpu_us = c.get('task-clock', 0.0) * 1000.0 / answers  # task-clock is in ms
calls = {k.split('sys_enter_')[-1]: v / answers for k, v in c.items() if 'sys_enter' in k}
total = calls.pop('raw_syscalls:sys_enter', calls.pop('sys_enter', 0.0))
shown = ' '.join(f'{k} {v:.3f}' for k, v in sorted(calls.items()) if v >= 0.001)
print(f'    {label:9s} cpu {cpu_us:6.2f} us  syscalls {total:6.3f}  ({shown})')
if key and tsv:
    with open(tsv, 'a') as out:
        out.write(f'{key}\t{cpu_us:.3f}\n')
EOF
}

run() {  # run bare|bridge
  local mode=$1 subject=cost.$RANDOM answering=() i answers
  rm -f "$work"/ans.* "$work"/*.perf "$work/run.json"
  for i in $(seq 1 "$k"); do
    if [ "$mode" = bare ]; then
      taskset -c "$cpus_serve" "$bin/nats_bare_reqrep" respond "$url" "$subject" $((seconds + 6)) >"$work/ans.$i" &
    else
      taskset -c "$cpus_serve" "$bin/plexa-host" serve --nats "$url" --subject "$subject" --name "s$i" >"$work/ans.$i" 2>&1 &
    fi
    answering+=($!)
  done
  for i in $(seq 1 "$k"); do until grep -q -E 'responding|answering' "$work/ans.$i" 2>/dev/null; do sleep 0.02; done; done
  # The answering side and the server are counted for as long as the generator runs.
  local watchers=()
  perf stat -x, -e "$events" -p "$server" -o "$work/server.perf" &
  watchers+=($!)
  for i in $(seq 1 "$k"); do
    perf stat -x, -e "$events" -p "${answering[$((i - 1))]}" -o "$work/answer.$i.perf" &
    watchers+=($!)
  done
  sleep 0.2
  if [ "$mode" = bare ]; then
    answers=$(perf stat -x, -e "$events" -o "$work/gen.perf" taskset -c "$cpus_gen" "$bin/nats_bare_reqrep" request \
      "$url" "$subject" "$seconds" $senders $transfer $wait $bytes | sed -n 's/^replies \([0-9]*\) .*/\1/p')
  else
    perf stat -x, -e "$events" -o "$work/gen.perf" taskset -c "$cpus_gen" "$bin/plexa-host" examples/async.xml \
      --duration "$seconds" --no-progress --nats "$url" --subject "$subject" --json "$work/run.json" >/dev/null 2>&1
    answers=$(python3 -c "import json; print(json.load(open('$work/run.json'))['nats']['answered'])")
  fi
  kill -INT "${watchers[@]}" 2>/dev/null || true; wait "${watchers[@]}" 2>/dev/null || true
  if [ "$mode" = bare ]; then kill "${answering[@]}" 2>/dev/null || true; else kill -TERM "${answering[@]}" 2>/dev/null || true; fi
  wait "${answering[@]}" 2>/dev/null || true
  echo "  $mode: $answers answers in $seconds s (load $(cut -d' ' -f1 /proc/loadavg)); per answer:"
  per_answer generator "$work/gen.perf" "$answers" "nats.$mode.cpu_us"
  if [ -n "${RESULTS_TSV:-}" ]; then
    printf 'nats.%s.answers_per_s\t%s\n' "$mode" "$(awk -v a="$answers" -v s="$seconds" 'BEGIN { print a / s }')" \
      >>"$RESULTS_TSV"
  fi
  cat "$work"/answer.*.perf >"$work/answering.perf"
  per_answer answering "$work/answering.perf" "$answers"
  per_answer server "$work/server.perf" "$answers"
}

echo "window: $senders senders x $transfer (wait $wait); $k answering process(es); $seconds s runs, $rounds rounds; $bin"
for round in $(seq 1 "$rounds"); do
  echo "round $round"
  run bare
  run bridge
done
