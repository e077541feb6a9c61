#!/usr/bin/env bash
# One conductor driving N agents, each on a host of its own (network
# namespaces on a private bridge, 10.203.78.0/24), against three serves and
# one NATS server, every agent paced to a light load so that the figures
# are the conductor's and the control link's, not the machine's. Prints:
#   start skew      the merged run's start_skew_ns (bound 50 ms)
#   conductor CPU   its user + system time over its whole life, and per
#                   second of the run (bound: half a core)
#   conductor RSS   its peak resident memory (bound 256 MiB)
#   merge time      conduct --collect of the N agents' kept files (bound 5 s)
#   control msg/s   messages in and out of the conductor's own connection
#                   (the server's /connz), per second of its life
# and whether every agent finished with 0. Needs root, ip, nats-server,
# python3 and build/bin/plexa-host; not run in CI (a minute at 100 agents).
#   scripts/conduct-scale.sh N [SECONDS] [RATE]     (defaults: 10 s, 100 requests/s per agent)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bin=$root/build/bin/plexa-host
agents=${1:?usage: scripts/conduct-scale.sh N [SECONDS] [RATE]}
seconds=${2:-10}
rate=${3:-100}
[ "$agents" -ge 1 ] && [ "$agents" -le 220 ] || { echo "N from 1 to 220"; exit 2; }
mh_net=10.203.78
mh_form='nats|srv[1-3]|a[0-9]{3}'
declare -A addr=([nats]=10 [srv1]=11 [srv2]=12 [srv3]=13)
for i in $(seq 1 "$agents"); do addr[$(printf 'a%03d' "$i")]=$((29 + i)); done
mh_nats_extra="http: $mh_net.10:8222"

# shellcheck source=multihost/hosts.sh
. "$root/scripts/multihost/hosts.sh"
reason=$(mh_can_run) || { echo "conduct scale run cannot run here: $reason"; exit 2; }
[ -x "$bin" ] || { echo "build/bin/plexa-host is missing"; exit 2; }

mh_make_hosts
echo "conduct scale: $agents agents, $seconds s at $rate requests/s each; logs in $work"
start_server
for s in srv1 srv2 srv3; do
  bg_in "$s" "$bin" serve --nats "$url" --subject plexa.scale --name "$s" --workers 2 \
    >"$work/$s.out" 2>"$work/$s.err" &
  pids+=("$!")
done
sed "s|</chain>|  <bridge subject=\"plexa.scale\"/>\n  <host rate=\"$rate\"/>\n</chain>|" \
  "$root/examples/async.xml" >"$work/scale.xml"
mkdir -p "$work/res"
agent_pids=()
for i in $(seq 1 "$agents"); do
  h=$(printf 'a%03d' "$i")
  bg_in "$h" "$bin" agent --nats "$url" --name "$h" --wait 120 --results "$work/res" \
    >"$work/$h.out" 2>"$work/$h.err" &
  pids+=("$!")
  agent_pids+=("$!")
done

conduct_started=$(date +%s.%N)
bg_in nats /usr/bin/time -f "%U %S %M" -o "$work/conduct.time" "$bin" conduct "$work/scale.xml" --nats "$url" \
  --agents "$agents" --duration "$seconds" --warmup 0 --agents-timeout 60 --json "$work/merged.json" \
  >"$work/conduct.out" 2>"$work/conduct.err" &
conduct_pid=$!
pids+=("$conduct_pid")
status_of cs "$conduct_pid"
# The conductor's connection as the server kept it once closed.
last=$(in_ns nats python3 - "$mh_net.10" <<'EOF' 2>/dev/null || true
import json, sys, urllib.request
c = json.load(urllib.request.urlopen(f"http://{sys.argv[1]}:8222/connz?state=closed&limit=4096", timeout=5))
for x in c.get("connections", []):
    if x.get("name") == "plexa-host conduct":
        print(x["in_msgs"], x["out_msgs"])
EOF
)
conduct_ended=$(date +%s.%N)
ok=0
for p in "${agent_pids[@]}"; do s=0; wait "$p" || s=$?; [ "$s" = 0 ] && ok=$((ok + 1)); done

run=$(sed -n 's/.*test \([0-9a-f]*\) sent to.*/\1/p' "$work/conduct.err")
t0=$(date +%s.%N)
"$bin" conduct --collect "$run" --results "$work/res" --json "$work/collected.json" >/dev/null 2>"$work/collect.err" ||
  echo "conduct --collect failed: $(tail -1 "$work/collect.err")"
t1=$(date +%s.%N)

python3 - "$work" "$cs" "$ok" "$agents" "$seconds" "$conduct_started" "$conduct_ended" "$t0" "$t1" "$last" \
  "$(cat /proc/loadavg)" <<'EOF'
import json, sys
w, cs, ok, n, secs, c0, c1, t0, t1, msgs, load = sys.argv[1:]
n, ok, secs = int(n), int(ok), float(secs)
user, system, rss_kb = open(f"{w}/conduct.time").read().split()[:3]
life = float(c1) - float(c0)
cpu = float(user) + float(system)
m = json.load(open(f"{w}/merged.json"))
skew = m["conduct"]["start_skew_ns"] / 1e6
merge = float(t1) - float(t0)
inn, out = (int(x) for x in msgs.split()) if msgs else (0, 0)
bounds = [("start skew", skew, 50, "ms"), ("conductor CPU per second", cpu / life, 0.5, "cores"),
          ("conductor RSS", int(rss_kb) / 1024, 256, "MiB"), ("merge time", merge, 5, "s")]
print(f"agents {n}: conduct status {cs}, {ok} of {n} agents ended with 0, merged {m['conduct']['agents_finished']}"
      f" ({m['answered']} answered); load average at the end {load.split()[0]}")
print(f"  conductor lived {life:.1f} s (run {secs:g} s): CPU {cpu:.2f} s")
for name, value, bound, unit in bounds:
    print(f"  {name:26s} {value:10.3f} {unit:5s} bound {bound} {'ok' if value <= bound else 'BROKEN'}")
print(f"  control messages           {inn} published by the conductor, {out} delivered to it: {(inn + out) / life:.0f}/s over its life")
EOF
