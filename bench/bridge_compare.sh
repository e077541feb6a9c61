#!/usr/bin/env bash
# The bridge and serve against a bare requester and responder of the same
# client library, for each transport (NATS: libnats, AMQP 0.9.1: librabbitmq
# and a RabbitMQ node, MQTT 5: libmosquitto and a Mosquitto broker), with the
# client's window and payload, at 1 and 4 answering processes. Each broker is
# the script's own, on a free loopback port with a private folder. Rounds are
# interleaved (bare, bridge, bare, bridge, ...) so that the load of a shared
# machine falls on both alike. Pinned: the broker on CPUS_SERVER, the
# answering processes on CPUS_SERVE, the generator on CPUS_GEN.
#
#   bench/bridge_compare.sh [SECONDS] [ROUNDS] [TRANSPORTS]
#       defaults 4, 3 and "nats amqp mqtt"
#
# Prints each run, and per transport and process count the medians, the
# bridge/bare ratio, the broker's CPU per answer (user + system time of the
# broker process, from /proc, over each generator run, divided by the
# answers of that run) and the generator's (the bare requester's or
# plexa-host's own, from its resource usage). BIN=DIR takes the programs from DIR (default
# build/bin); MQTT_QOS=1 runs MQTT at QoS 1 (default 0); AMQP_PREFETCH sets
# both responders' prefetch (default 500, serve's default).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-4}
rounds=${2:-3}
transports=${3:-nats amqp mqtt}
bin=${BIN:-build/bin}
cpus_server=${CPUS_SERVER:-0-1}
cpus_serve=${CPUS_SERVE:-2-5}
cpus_gen=${CPUS_GEN:-6-9}
qos=${MQTT_QOS:-0}
prefetch=${AMQP_PREFETCH:-500}
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The client's asynchronous test (examples/async.xml): 2 senders, window 2000, waits down to 1000.
senders=2 transfer=2000 wait=1000
# The module's requests are 332 bytes serialised; over NATS the bridge puts a 12-byte head in front.
bytes_nats=344 bytes_other=332
clk=$(getconf CLK_TCK)

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
wait_port() { for _ in $(seq 1 600); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0; sleep 0.1; done; return 1; }
# User + system ticks of a process, all its threads (the name in brackets may hold blanks).
ticks() { sed 's/^.*) //' "/proc/$1/stat" | awk '{print $12 + $13}'; }

start_broker() {  # start_broker TRANSPORT: sets broker (its pid) and url
  local port
  port=$(free_port)
  case $1 in
    nats)
      taskset -c "$cpus_server" nats-server -a 127.0.0.1 -p "$port" >"$work/nats.log" 2>&1 &
      broker=$!
      url=nats://127.0.0.1:$port
      ;;
    amqp)
      # A node of its own: own node name, ports, port mapper and data folder.
      local d=$work/rabbitmq epmd_port dist_port
      epmd_port=$(free_port) dist_port=$(free_port)
      mkdir -p "$d"
      printf 'listeners.tcp.default = 127.0.0.1:%s\ndistribution.listener.interface = 127.0.0.1\n' "$port" >"$d/rabbitmq.conf"
      echo '[].' >"$d/enabled_plugins"
      epmd -port "$epmd_port" -address 127.0.0.1 &
      pids+=($!)
      env HOME="$d" ERL_EPMD_PORT="$epmd_port" RUNNING_UNDER_SYSTEMD=true RABBITMQ_NODENAME="plexabench$$@localhost" \
        RABBITMQ_NODE_IP_ADDRESS=127.0.0.1 RABBITMQ_NODE_PORT="$port" RABBITMQ_DIST_PORT="$dist_port" \
        RABBITMQ_MNESIA_BASE="$d/mnesia" RABBITMQ_LOG_BASE="$d/log" RABBITMQ_CONFIG_FILE="$d/rabbitmq" \
        RABBITMQ_ENABLED_PLUGINS_FILE="$d/enabled_plugins" RABBITMQ_PID_FILE="$d/pid" \
        taskset -c "$cpus_server" /usr/lib/rabbitmq/bin/rabbitmq-server >"$d/out" 2>&1 &
      broker=$!
      url=amqp://guest:guest@127.0.0.1:$port
      ;;
    mqtt)
      # Queues long enough for a full window at either QoS, so that no request is dropped, and
      # no write held back by Nagle's algorithm.
      printf 'listener %s 127.0.0.1\nset_tcp_nodelay true\npersistence false\nmax_queued_messages 1000000\nallow_anonymous true\n' "$port" >"$work/mosquitto.conf"
      taskset -c "$cpus_server" mosquitto -c "$work/mosquitto.conf" >"$work/mosquitto.log" 2>&1 &
      broker=$!
      url=mqtt://127.0.0.1:$port
      ;;
  esac
  pids+=($broker)
  broker_port=$port
  wait_port "$port" || { echo "the $1 broker did not start" >&2; exit 1; }
  [ "$1" = amqp ] && sleep 2  # the node accepts before it is fully booted
  return 0
}
stop_broker() { kill "$broker" 2>/dev/null || true; wait "$broker" 2>/dev/null || true; }

# What each transport's programs are given.
bare_respond() {  # bare_respond TRANSPORT DESTINATION SECONDS
  case $1 in
    nats) echo "$bin/nats_bare_reqrep respond $url $2 $3" ;;
    amqp) echo "$bin/amqp_bare_reqrep respond $url $2 $3 $prefetch" ;;
    mqtt) echo "$bin/mqtt_bare_reqrep respond 127.0.0.1 $broker_port $2 $3 $qos" ;;
  esac
}
bare_request() {  # bare_request TRANSPORT DESTINATION
  case $1 in
    nats) echo "$bin/nats_bare_reqrep request $url $2 $seconds $senders $transfer $wait $bytes_nats" ;;
    amqp) echo "$bin/amqp_bare_reqrep request $url $2 $seconds $senders $transfer $wait $bytes_other" ;;
    mqtt) echo "$bin/mqtt_bare_reqrep request 127.0.0.1 $broker_port $2 $seconds $senders $transfer $wait $bytes_other $qos" ;;
  esac
}
bus_args() {  # bus_args TRANSPORT DESTINATION: plexa-host's and serve's options for the bus
  case $1 in
    nats) echo "--nats $url --subject $2" ;;
    amqp) echo "--amqp $url --amqp-queue $2" ;;
    mqtt) echo "--mqtt $url --mqtt-topic $2 --mqtt-qos $qos" ;;
  esac
}
destination() { if [ "$1" = mqtt ]; then echo "bench/$2/$RANDOM"; else echo "bench.$2.$RANDOM"; fi; }

# Runs a command and writes the CPU time it took (user + system, s) to $work/gen.cpu.
cpu_of() {
  python3 -c '
import resource, subprocess, sys
with open(sys.argv[1] + "/gen.out", "w") as out, open(sys.argv[1] + "/gen.err", "w") as err:
    subprocess.run(sys.argv[2:], stdout=out, stderr=err)
u = resource.getrusage(resource.RUSAGE_CHILDREN)
open(sys.argv[1] + "/gen.cpu", "w").write(str(u.ru_utime + u.ru_stime))' "$work" "$@"
}

# One generator run under the broker's CPU count: prints "RATE BROKER_US_PER_ANSWER GENERATOR_US_PER_ANSWER".
measured() {  # measured ANSWERS_COMMAND -- GENERATOR...: ANSWERS_COMMAND prints the run's answers and rate
  local reader=$1 before after
  shift 2
  before=$(ticks "$broker")
  cpu_of "$@"
  after=$(ticks "$broker")
  read -r answers rate < <($reader)
  if [ -z "${answers:-}" ] || [ "$answers" = 0 ]; then echo "- - -"; return; fi
  python3 -c "print(f'$rate {($after - $before) / $clk / $answers * 1e6:.2f} {$(cat "$work/gen.cpu") / $answers * 1e6:.2f}')"
}
bare_answers() { sed -n 's/^replies \([0-9]*\) in .*: \([0-9]*\) replies\/s/\1 \2/p' "$work/gen.out"; }
bridge_answers() {
  python3 -c "import json; j = json.load(open('$work/run.json')); print(j['answered_in_warmup'] + j['answered'], round(j['answers_per_s']))" 2>/dev/null || true
}

bare() {  # bare TRANSPORT K
  local t=$1 k=$2 dest responders=() i
  dest=$(destination "$t" bare)
  rm -f "$work"/resp.*
  for i in $(seq 1 "$k"); do
    # shellcheck disable=SC2046
    taskset -c "$cpus_serve" $(bare_respond "$t" "$dest" $((seconds + 5))) >"$work/resp.$i" 2>&1 &
    responders+=($!)
  done
  for i in $(seq 1 "$k"); do until grep -q responding "$work/resp.$i" 2>/dev/null; do sleep 0.02; done; done
  # shellcheck disable=SC2046
  measured bare_answers -- taskset -c "$cpus_gen" $(bare_request "$t" "$dest")
  kill "${responders[@]}" 2>/dev/null || true
  wait "${responders[@]}" 2>/dev/null || true
}

bridge() {  # bridge TRANSPORT K
  local t=$1 k=$2 dest serves=() i
  dest=$(destination "$t" bridge)
  rm -f "$work"/serve.* "$work/run.json"
  for i in $(seq 1 "$k"); do
    # shellcheck disable=SC2046
    taskset -c "$cpus_serve" "$bin/plexa-host" serve $(bus_args "$t" "$dest") --name "s$i" >"$work/serve.$i" 2>&1 &
    serves+=($!)
  done
  for i in $(seq 1 "$k"); do until grep -q answering "$work/serve.$i" 2>/dev/null; do sleep 0.02; done; done
  # One second of warm-up (the registration and the module's start), then SECONDS measured as the bare run is.
  # shellcheck disable=SC2046
  measured bridge_answers -- taskset -c "$cpus_gen" "$bin/plexa-host" examples/async.xml --duration $((seconds + 1)) \
    --warmup 1 --no-progress $(bus_args "$t" "$dest") --json "$work/run.json"
  kill -TERM "${serves[@]}" 2>/dev/null || true
  wait "${serves[@]}" 2>/dev/null || true
}

# The median of the figures given, a run without one ("-") left out.
median() { tr ' ' '\n' | grep -E '^[0-9.]+$' | sort -g | awk '{a[NR]=$1} END {print (NR ? a[int((NR+1)/2)] : "-")}'; }
ratio() { python3 -c "print(f'{$1 / $2:.2f}' if '$1' not in ('', '-') and '$2' not in ('', '-') else '-')"; }
load() { cut -d' ' -f1 /proc/loadavg; }

echo "window: $senders senders x $transfer (wait $wait); $seconds s runs, $rounds rounds; cpus broker $cpus_server, serve $cpus_serve, generator $cpus_gen; MQTT QoS $qos; $bin; load $(load)"
summary=()
for t in $transports; do
  start_broker "$t"
  for k in 1 4; do
    br=() bc=() bg=() rr=() rc=() rg=()
    for round in $(seq 1 "$rounds"); do
      read -r rate cpu gen < <(bare "$t" "$k"); br+=("$rate"); bc+=("$cpu"); bg+=("$gen")
      read -r rate cpu gen < <(bridge "$t" "$k"); rr+=("$rate"); rc+=("$cpu"); rg+=("$gen")
      echo "  $t, $k responder(s): round $round bare ${br[-1]}/s (CPU/answer: broker ${bc[-1]} us, requester ${bg[-1]} us), bridge ${rr[-1]}/s (broker ${rc[-1]} us, plexa-host ${rg[-1]} us)"
    done
    mb=$(echo "${br[@]}" | median) mr=$(echo "${rr[@]}" | median)
    mbc=$(echo "${bc[@]}" | median) mrc=$(echo "${rc[@]}" | median)
    mbg=$(echo "${bg[@]}" | median) mrg=$(echo "${rg[@]}" | median)
    line="| $t | $k | $mb | $mr | $(ratio "$mr" "$mb") | $mbc / $mrc | $mbg / $mrg | $(load) |"
    echo "$line"
    summary+=("$line")
  done
  stop_broker
done
echo
echo "| transport | responders | bare answers/s | bridge answers/s | bridge/bare | broker CPU us/answer, bare / bridge | generator CPU us/answer, bare / bridge | load at the end |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|"
printf '%s\n' "${summary[@]}"
