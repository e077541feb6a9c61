# Sourced by bench/nats_compare.sh and bench/nats_cost.sh: the pinning, the
# programs, the client's window and a NATS server of their own, stopped with
# everything else the script starts (add its pids to `pids`).
# BIN=DIR takes the programs from DIR (default build/bin); CPUS_SERVER,
# CPUS_SERVE and CPUS_GEN pin the server, the answering processes and the
# generator.
bin=${BIN:-build/bin}
cpus_server=${CPUS_SERVER:-0-1}
cpus_serve=${CPUS_SERVE:-2-5}
cpus_gen=${CPUS_GEN:-6-9}
port=$((20000 + $$ % 20000))
url=nats://127.0.0.1:$port
work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

# The client's asynchronous test: 2 senders, window 2000, waits down to 1000.
senders=2 transfer=2000 wait=1000
# The module's requests (pack_size 200) are 289 bytes on the wire: 277 of the message's record
# and the bridge's 12-byte head; the bare ones as long.
bytes=${BYTES:-289}

taskset -c "$cpus_server" nats-server -a 127.0.0.1 -p "$port" >"$work/server.log" 2>&1 &
server=$!
pids+=($server)
for _ in $(seq 1 100); do (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break; sleep 0.05; done
