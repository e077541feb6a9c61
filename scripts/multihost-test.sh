#!/usr/bin/env bash
# The chain across hosts over NATS, as users run it: five network namespaces
# on a private bridge of their own (the NATS server, two serve hosts, two
# generators), faults made with nftables. Checks:
#   1. counts add up exactly across all summaries, and `merge` sums them;
#   2. one slow serve host shows in the generators' per-host breakdown;
#   3. a 5 s partition of one serve is survived: its time-outs are counted
#      apart and the rate is back within 3 s of healing;
#   4. the NATS server killed and restarted mid-run is survived;
#   5. one `conduct` drives two agents (on the generator hosts): the merged
#      counts are the agents' sums and what the serves answered; an agent
#      killed mid-run is named and the other's results are still merged;
#   6. reconnects used up end generators and serves with status 5.
# Traffic flows only between the namespaces made here (10.203.77.0/24, on a
# bridge inside a namespace of its own); everything is removed at the end,
# also when a check fails. Needs root, ip, nft and nats-server; build/ must
# hold plexa-host (scripts/test.sh builds it).
#   scripts/multihost-test.sh            run it
#   scripts/multihost-test.sh --probe    exit 0 when this machine can run it
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bin=$root/build/bin/plexa-host
net=10.203.77

can_run() {
  [ "$(id -u)" -eq 0 ] || { echo "not root"; return 1; }
  for t in ip nft nsenter nats-server python3; do command -v "$t" >/dev/null || { echo "$t is missing"; return 1; }; done
  local probe="pxmprobe$$"
  ip netns add "$probe" 2>/dev/null || { echo "network namespaces cannot be made here"; return 1; }
  ip netns del "$probe"
  if ip -4 addr | grep -q " $net\."; then echo "$net.0/24 is in use on this machine"; return 1; fi
  return 0
}
if [ "${1:-}" = "--probe" ]; then can_run; exit $?; fi
reason=$(can_run) || { echo "multi-host test cannot run here: $reason"; exit 2; }
[ -x "$bin" ] || { echo "build/bin/plexa-host is missing: run scripts/test.sh first"; exit 2; }

tag="pxm$$"
sw="${tag}sw"
work=$(mktemp -d "/tmp/multihost.XXXXXX")
pids=()
failures=0
declare -A addr=([nats]=10 [srva]=11 [srvb]=12 [gena]=21 [genb]=22)

cleanup() {
  set +e
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done
  for h in "${!addr[@]}"; do ip netns del "$tag$h" 2>/dev/null; done
  ip netns del "$sw" 2>/dev/null
  if [ "$failures" -eq 0 ] && [ "${KEEP:-0}" != 1 ]; then rm -rf "$work"; else echo "logs kept in $work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# Namespaces of an earlier run of this script that was killed outright
# (its process is gone) are removed first; only names of this script's own form.
for ns in $(ip netns list | awk '{print $1}'); do
  if [[ $ns =~ ^pxm([0-9]+)(nats|srva|srvb|gena|genb|sw)$ ]] && ! kill -0 "${BASH_REMATCH[1]}" 2>/dev/null; then
    ip netns del "$ns"
  fi
done

# Runs a command in HOST's namespace as that very process (ip netns exec
# would stay in between as a parent, and a signal would reach only it).
in_ns() { local h=$1; shift; nsenter --net="/run/netns/$tag$h" -- "$@"; }
# The same for `bg_in HOST command... &`: the background subshell becomes the
# command, so that $! is the command's own pid.
bg_in() { local h=$1; shift; exec nsenter --net="/run/netns/$tag$h" -- "$@"; }
check() {  # check "what" command...: counts a failure instead of stopping, so that every check is seen
  local what=$1; shift
  if "$@"; then echo "  ok   $what"; else echo "  FAIL $what"; failures=$((failures + 1)); fi
}

# The switch: a bridge in a namespace of its own, so that nothing of the
# machine's own network (its addresses, its firewall) is in the path.
ip netns add "$sw"
ip -n "$sw" link set lo up
ip -n "$sw" link add br0 type bridge
ip -n "$sw" link set br0 up
for h in "${!addr[@]}"; do
  ip netns add "$tag$h"
  ip -n "$tag$h" link set lo up
  ip -n "$sw" link add "p$h" type veth peer name eth0 netns "$tag$h"
  ip -n "$sw" link set "p$h" master br0 up
  ip -n "$tag$h" addr add "$net.${addr[$h]}/24" dev eth0
  ip -n "$tag$h" link set eth0 up
done
url="nats://$net.${addr[nats]}:4222"

# The server finds a dead client within about 3 s (ping 1 s, 2 missed)
# instead of its default minutes; a stuck write ends after 2 s.
cat >"$work/nats.conf" <<EOF
listen: $net.${addr[nats]}:4222
ping_interval: "1s"
ping_max: 2
write_deadline: "2s"
EOF
start_server() {
  bg_in nats nats-server -c "$work/nats.conf" >>"$work/nats.log" 2>&1 &
  server_pid=$!
  pids+=("$server_pid")
  for _ in $(seq 1 100); do
    in_ns gena bash -c "exec 3<>/dev/tcp/$net.${addr[nats]}/4222" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "the NATS server did not start"; cat "$work/nats.log"; exit 1
}
stop_server() { kill -KILL "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; }

# The clients find a dead link within about 1.5 s.
link=(--nats-ping-interval-ms 500 --nats-max-pings-out 2 --nats-reconnect-wait-ms 200)
# await_start PID FILE TEXT WHAT ERRFILE: waits up to 10 s for TEXT in FILE;
# a process that ends or never says it fails the test with its errors.
await_start() {
  local p=$1 file=$2 text=$3 what=$4 errors=$5
  for _ in $(seq 1 200); do
    grep -q "$text" "$file" 2>/dev/null && return 0
    kill -0 "$p" 2>/dev/null || break
    sleep 0.05
  done
  echo "$what did not start"; cat "$errors"; exit 1
}
# start_serve HOST NAME PHASE [options]: a serve in HOST's namespace.
start_serve() {
  local h=$1 name=$2 phase=$3; shift 3
  bg_in "$h" "$bin" serve --nats "$url" --subject plexa.mh --name "$name" --workers 2 "${link[@]}" \
    --json "$work/$phase-$name.json" "$@" >"$work/$phase-$name.out" 2>"$work/$phase-$name.err" &
  local p=$!
  pids+=("$p")
  eval "serve_$h=$p"
  await_start "$p" "$work/$phase-$name.out" "answering" "serve $name" "$work/$phase-$name.err"
}
# start_gen HOST PHASE SECONDS [options]: a generator (the asynchronous test).
start_gen() {
  local h=$1 phase=$2 seconds=$3; shift 3
  # No warm-up: the checks add up whole runs on both sides.
  bg_in "$h" "$bin" "$root/examples/async.xml" --duration "$seconds" --warmup 0 --no-progress --nats "$url" \
    --subject plexa.mh "${link[@]}" --json "$work/$phase-$h.json" "$@" \
    >"$work/$phase-$h.out" 2>"$work/$phase-$h.err" &
  local p=$!
  pids+=("$p")
  eval "gen_$h=$p"
}
# status_of VAR PID: waits for PID (a child of this shell, so not in a $(...)) and sets VAR to its status.
status_of() { local s=0; wait "$2" || s=$?; printf -v "$1" '%s' "$s"; }
stop_serves() { kill -TERM "$serve_srva" "$serve_srvb" 2>/dev/null || true; }
# json FILE EXPRESSION: a value of a summary, `j` being the document.
json() { python3 -c "import json,sys; j=json.load(open(sys.argv[1])); print($2)" "$1"; }
nft_partition() {  # cuts HOST off the NATS server, both ways
  in_ns "$1" nft -f - <<EOF
table inet mhcut {
  chain in { type filter hook input priority 0; policy accept; ip saddr $net.${addr[nats]} drop; }
  chain out { type filter hook output priority 0; policy accept; ip daddr $net.${addr[nats]} drop; }
}
EOF
}
nft_heal() { in_ns "$1" nft delete table inet mhcut; }

echo "multi-host test: namespaces $tag*, $net.0/24, logs in $work"

# --- 1. counts add up exactly -------------------------------------------
echo "1. two serves, two generators: every count adds up"
start_server
start_serve srva srv-a counts
start_serve srvb srv-b counts
start_gen gena counts 4
start_gen genb counts 4
status_of sa "$gen_gena"; status_of sb "$gen_genb"
stop_serves; wait "$serve_srva" "$serve_srvb" || true
check "generators end with 0 ($sa, $sb)" test "$sa$sb" = 00
check "every request published was served, once" python3 - "$work" <<'EOF'
import json, sys
w = sys.argv[1]
g = [json.load(open(f"{w}/counts-{h}.json")) for h in ("gena", "genb")]
s = [json.load(open(f"{w}/counts-{n}.json")) for n in ("srv-a", "srv-b")]
published = sum(x["nats"]["published"] for x in g)
served = sum(x["served"] for x in s)
back = sum(x["nats"]["answered"] + x["nats"]["answered_at_stop"] for x in g)
faults = sum(x["nats"][k] for x in g for k in ("timed_out", "late", "refused_by_serve", "open_at_stop"))
per_host = sum(h["answered"] for x in g for h in x["nats"]["hosts"])
links = sum(x["disconnects"] for x in s + [y["nats"] for y in g])
print(f"  published {published}, served {served}, back {back}, per host {per_host}, faults {faults}, link faults {links}")
ok = published == served == back and faults == 0 and links == 0 and served > 0
ok = ok and per_host == sum(x["nats"]["answered"] for x in g)
ok = ok and all(x["served"] > 0 for x in s)
sys.exit(0 if ok else 1)
EOF
"$bin" merge "$work/counts-gena.json" "$work/counts-genb.json" --json "$work/counts-merged.json" >/dev/null
check "merge sums the generators" test "$(json "$work/counts-merged.json" 'j["answered"]')" = \
  "$(python3 -c "print($(json "$work/counts-gena.json" 'j["answered"]') + $(json "$work/counts-genb.json" 'j["answered"]'))")"

# --- 2. one slow serve host ----------------------------------------------
echo "2. serve B slow (2 ms per answer, at most 64 waiting): the breakdown shows it"
start_serve srva srv-a slow
start_serve srvb srv-b slow --answer processing_ms=2 --max-pending 64
start_gen gena slow 4 --nats-timeout-ms 1000
status_of sa "$gen_gena"
stop_serves; wait "$serve_srva" "$serve_srvb" || true
check "generator ends with 0 ($sa)" test "$sa" = 0
sed -n '/NATS server/,/live messages/p' "$work/slow-gena.out" | sed 's/^/    /'
# Its round trips need not be slower: it refuses what waits past its limit at
# once, and a window's round trip is mostly the wait in the window.
check "the slow serve's answers are fewer, its refusals counted" python3 - "$work" <<'EOF'
import json, sys
w = sys.argv[1]
g = json.load(open(f"{w}/slow-gena.json"))["nats"]
h = {x["name"]: x for x in g["hosts"]}
b = json.load(open(f"{w}/slow-srv-b.json"))
ok = h["srv-b"]["answered"] < h["srv-a"]["answered"]
ok = ok and h["srv-b"]["refused"] == b["refused_pending"] > 0 and g["refused_by_serve"] == h["srv-b"]["refused"]
sys.exit(0 if ok else 1)
EOF

# --- 3. a 5 s partition of one serve -------------------------------------
echo "3. serve A cut off the server for 5 s"
start_serve srva srv-a part
start_serve srvb srv-b part
start_gen gena part 12 --nats-timeout-ms 1000
t0=$(date +%s.%N)
sleep 3
nft_partition srva
t_cut=$(date +%s.%N)
sleep 5
nft_heal srva
t_heal=$(date +%s.%N)
status_of sa "$gen_gena"
stop_serves; wait "$serve_srva" "$serve_srvb" || true
check "generator ends with 0 ($sa)" test "$sa" = 0
check "time-outs counted apart, rate back within 3 s of healing" python3 - "$work" "$t0" "$t_cut" "$t_heal" <<'EOF'
import json, sys
w, t0, cut, heal = sys.argv[1], *map(float, sys.argv[2:])
j = json.load(open(f"{w}/part-gena.json"))
n = j["nats"]
rate = [s[0] for s in n["per_second"]]
before = sorted(rate[1:int(cut - t0)])
base = before[len(before) // 2] if before else 0
h = int(heal - t0)  # the second in which the partition healed
back = next((i for i in range(h, len(rate)) if rate[i] >= 0.5 * base), None)
print(f"  answers/s per second: {rate}")
print(f"  cut at {cut - t0:.1f} s, healed at {heal - t0:.1f} s; timed out {n['timed_out']} (late {n['late']}), real answers {n['answered']}; before the cut {base}/s; back in second {back}")
ok = n["timed_out"] > 0 and j["answered"] == n["answered"] - n["registrations"] and base > 0
ok = ok and back is not None and back <= h + 3
sys.exit(0 if ok else 1)
EOF

# --- 4. the server killed and restarted mid-run --------------------------
echo "4. the NATS server killed after 3 s and back 2 s later"
start_serve srva srv-a restart --nats-max-reconnects -1
start_serve srvb srv-b restart --nats-max-reconnects -1
start_gen gena restart 10 --nats-max-reconnects -1 --nats-timeout-ms 1000
start_gen genb restart 10 --nats-max-reconnects -1 --nats-timeout-ms 1000
sleep 3
stop_server
sleep 2
start_server
status_of sa "$gen_gena"; status_of sb "$gen_genb"
stop_serves
status_of ra "$serve_srva"; status_of rb "$serve_srvb"
check "generators and serves end with 0 ($sa, $sb, $ra, $rb)" test "$sa$sb$ra$rb" = 0000
check "all reconnected and answered again afterwards" python3 - "$work" <<'EOF'
import json, sys
w = sys.argv[1]
ok = True
for h in ("gena", "genb"):
    n = json.load(open(f"{w}/restart-{h}.json"))["nats"]
    tail = sum(s[0] for s in n["per_second"][-3:])
    print(f"  {h}: {n['reconnects']} reconnects after {n['disconnects']} disconnects, {n['disconnected_s']} s without a link, {tail} answers in the last 3 s")
    ok = ok and n["reconnects"] >= 1 and n["disconnects"] >= 1 and tail > 0 and not n["lost"]
for s in ("srv-a", "srv-b"):
    j = json.load(open(f"{w}/restart-{s}.json"))
    ok = ok and j["reconnects"] >= 1
sys.exit(0 if ok else 1)
EOF

# --- 5. one conductor, two agents ----------------------------------------
echo "5. conduct drives two agents on the generator hosts"
# The chain the conductor ships: the example with the test's subject.
sed 's|</chain>|  <bridge subject="plexa.mh" timeout_ms="1000"/>\n</chain>|' "$root/examples/async.xml" >"$work/conduct.xml"
# start_agent HOST PHASE: an agent waiting for a test.
start_agent() {
  local h=$1 phase=$2
  bg_in "$h" "$bin" agent --nats "$url" --name "$h" "${link[@]}" --wait 60 \
    >"$work/$phase-agent-$h.out" 2>"$work/$phase-agent-$h.err" &
  local p=$!
  pids+=("$p")
  eval "agent_$h=$p"
  await_start "$p" "$work/$phase-agent-$h.err" "waiting for a test" "agent $h" "$work/$phase-agent-$h.err"
}
# start_conduct PHASE SECONDS: the conductor, on the server's host.
start_conduct() {
  bg_in nats "$bin" conduct "$work/conduct.xml" --nats "$url" --agents 2 --duration "$2" --warmup 0 \
    --json "$work/$1-merged.json" >"$work/$1-conduct.out" 2>"$work/$1-conduct.err" &
  conduct_pid=$!
  pids+=("$conduct_pid")
}
start_serve srva srv-a conduct
start_serve srvb srv-b conduct
start_agent gena conduct
start_agent genb conduct
start_conduct conduct 4
status_of cs "$conduct_pid"; status_of sa "$agent_gena"; status_of sb "$agent_genb"
stop_serves; wait "$serve_srva" "$serve_srvb" || true
check "conduct and agents end with 0 ($cs, $sa, $sb)" test "$cs$sa$sb" = 000
sed 's/^/    /' "$work/conduct-conduct.err" "$work/conduct-conduct.out"
check "merged counts are the agents' sums and what the serves answered" python3 - "$work" <<'EOF'
import json, sys
w = sys.argv[1]
m = json.load(open(f"{w}/conduct-merged.json"))
a = [json.load(open(f"{w}/conduct-merged.{h}.json")) for h in ("gena", "genb")]
s = [json.load(open(f"{w}/conduct-{n}.json")) for n in ("srv-a", "srv-b")]
served = sum(x["served"] for x in s)
back = m["nats"]["answered"] + m["nats"]["answered_at_stop"]
per_serve = sum(h["answered"] for h in m["nats"]["hosts"])
c = m["conduct"]
print(f"  agents answered {[x['answered'] for x in a]}, merged {m['answered']}; served {served}, back {back}; "
      f"start skew {c['start_skew_ns'] / 1e6:.3f} ms (each start known within {c['clock_uncertainty_ns'] / 1e6:.3f} ms)")
ok = m["answered"] == sum(x["answered"] for x in a) and all(x["answered"] > 0 for x in a)
ok = ok and m["nats"]["answered"] == sum(x["nats"]["answered"] for x in a)
ok = ok and served == back and per_serve == m["nats"]["answered"] and c["agents_finished"] == 2
sys.exit(0 if ok else 1)
EOF
start_serve srva srv-a killed
start_serve srvb srv-b killed
start_agent gena killed
start_agent genb killed
start_conduct killed 6
for _ in $(seq 1 400); do grep -q "2/2 agents" "$work/killed-conduct.err" 2>/dev/null && break; sleep 0.05; done
kill -KILL "$agent_genb"
wait "$agent_genb" 2>/dev/null || true
status_of cs "$conduct_pid"; status_of sa "$agent_gena"
stop_serves; wait "$serve_srva" "$serve_srvb" || true
sed 's/^/    /' "$work/killed-conduct.err" "$work/killed-conduct.out"
check "conduct ends with 8, the surviving agent with 0 ($cs, $sa)" test "$cs$sa" = 80
check "the killed agent is named" grep -q "agent genb .*did not finish: vanished" "$work/killed-conduct.out"
check "the other's results are merged" python3 - "$work" <<'EOF'
import json, sys
w = sys.argv[1]
m = json.load(open(f"{w}/killed-merged.json"))
a = json.load(open(f"{w}/killed-merged.gena.json"))
ok = m["answered"] == a["answered"] > 0 and [x["name"] for x in m["conduct"]["missing"]] == ["genb"]
sys.exit(0 if ok else 1)
EOF

# --- 6. reconnects used up -----------------------------------------------
echo "6. the server gone for good: reconnects used up end everyone with status 5"
start_serve srva srv-a lost --nats-max-reconnects 3
start_serve srvb srv-b lost --nats-max-reconnects 3
start_gen gena lost 30 --nats-max-reconnects 3
sleep 2
stop_server
t_kill=$(date +%s)
status_of sa "$gen_gena"
status_of ra "$serve_srva"; status_of rb "$serve_srvb"
took=$(( $(date +%s) - t_kill ))
check "generator and serves end with 5 ($sa, $ra, $rb) within 10 s ($took s)" \
  test "$sa$ra$rb" = 555 -a "$took" -le 10
check "the summary says why" test "$(json "$work/lost-gena.json" 'j["stopped_by"]')" = "NATS connection closed for good"
check "the client's refusal lines stay few ($(grep -c 'TransferMsg err' "$work/lost-gena.out" || true))" \
  test "$(grep -c 'TransferMsg err' "$work/lost-gena.out" || true)" -lt 1000

echo
if [ "$failures" -eq 0 ]; then echo "multi-host test: all checks passed"; else echo "multi-host test: $failures checks failed"; fi
[ "$failures" -eq 0 ]
