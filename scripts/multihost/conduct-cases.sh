# The conductor's cases of the multi-host test (sourced by multihost-test.sh):
# one `conduct` on the server's host drives agents on the generator hosts.

# The chain the conductor ships: the example with the test's subject.
conduct_chain() {
  [ -f "$work/conduct.xml" ] ||
    sed 's|</chain>|  <bridge subject="plexa.mh" timeout_ms="1000"/>\n</chain>|' "$root/examples/async.xml" >"$work/conduct.xml"
}
# start_agent HOST PHASE [options]: an agent waiting for a test, keeping its
# results in $work/PHASE-res-HOST.
start_agent() {
  local h=$1 phase=$2; shift 2
  bg_in "$h" ${AGENT_WRAP:-} "$bin" agent --nats "$url" --name "$h" "${link[@]}" --wait 60 \
    --results "$work/$phase-res-$h" "$@" >"$work/$phase-agent-$h.out" 2>"$work/$phase-agent-$h.err" &
  local p=$!
  pids+=("$p")
  eval "agent_$h=$p"
  await_start "$p" "$work/$phase-agent-$h.err" "waiting for a test" "agent $h" "$work/$phase-agent-$h.err"
}
# start_conduct PHASE SECONDS [options]: the conductor, on the server's host.
start_conduct() {
  local phase=$1 seconds=$2; shift 2
  conduct_chain
  bg_in nats "$bin" conduct "$work/conduct.xml" --nats "$url" --agents 2 --duration "$seconds" --warmup 0 \
    --json "$work/$phase-merged.json" "$@" >"$work/$phase-conduct.out" 2>"$work/$phase-conduct.err" &
  conduct_pid=$!
  pids+=("$conduct_pid")
}
# await_running PHASE: until the conductor shows both agents running.
await_running() {
  await_text "$conduct_pid" "$work/$1-conduct.err" "2/2 agents" 20 && return 0
  echo "conduct did not run"; cat "$work/$1-conduct.err"; exit 1
}
show() { sed 's/^/    /' "$@"; }

# check_merged PHASE [AGENT_FILE]: the merged counts are the agents' sums, and
# every request each agent published is accounted for. AGENT_FILE (a python
# format of w, phase and h) names each agent's summary; default the file
# conduct wrote beside the merged one.
check_merged() {
  check "merged counts are the agents' sums, every request accounted for" python3 - "$work" "$1" "${2:-}" <<'EOF'
import json, sys
w, phase, pattern = sys.argv[1:]
pattern = pattern or "{w}/{phase}-merged.{h}.json"
m = json.load(open(f"{w}/{phase}-merged.json"))
a = [json.load(open(pattern.format(w=w, phase=phase, h=h))) for h in ("gena", "genb")]
ok = m["answered"] == sum(x["answered"] for x in a) and all(x["answered"] > 0 for x in a)
for name, x in zip(("merged", "gena", "genb"), [m] + a):
    n = x["nats"]
    settled = n["answered"] + n["timed_out"] + n["refused_by_serve"] + n["answered_at_stop"] + n["open_at_stop"]
    ok = ok and n["published"] == settled
    print(f"  {name}: answered {x['answered']}, published {n['published']} = {settled} settled,"
          f" {n['reconnects']} reconnects")
ok = ok and m["nats"]["answered"] == sum(x["nats"]["answered"] for x in a)
ok = ok and m["conduct"]["agents_finished"] == 2
sys.exit(0 if ok else 1)
EOF
}

case_conduct() {
  echo "conduct: two agents on the generator hosts; then one of them killed"
  start_serve srva srv-a conduct "${link[@]}"
  start_serve srvb srv-b conduct "${link[@]}"
  start_agent gena conduct
  start_agent genb conduct
  start_conduct conduct 4
  status_of cs "$conduct_pid"; status_of sa "$agent_gena"; status_of sb "$agent_genb"
  stop_serves; wait "$serve_srva" "$serve_srvb" || true
  check "conduct and agents end with 0 ($cs, $sa, $sb)" test "$cs$sa$sb" = 000
  show "$work/conduct-conduct.err" "$work/conduct-conduct.out"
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
rows = [x["nats"]["per_second"] for x in a]
last = m["nats"]["per_second"][-1][0]
print(f"  agents answered {[x['answered'] for x in a]}, merged {m['answered']}; served {served}, back {back}; "
      f"start skew {c['start_skew_ns'] / 1e6:.3f} ms (each start known within {c['clock_uncertainty_ns'] / 1e6:.3f} ms);"
      f" last second {last} from {[r[-1][0] for r in rows]}")
ok = m["answered"] == sum(x["answered"] for x in a) and all(x["answered"] > 0 for x in a)
ok = ok and m["nats"]["answered"] == sum(x["nats"]["answered"] for x in a)
ok = ok and served == back and per_serve == m["nats"]["answered"] and c["agents_finished"] == 2
ok = ok and last == sum(r[-1][0] for r in rows) and all(r[-1][0] > 0 for r in rows)
sys.exit(0 if ok else 1)
EOF
  check "each agent kept its own files" python3 - "$work" <<'EOF'
import glob, json, sys
w = sys.argv[1]
m = json.load(open(f"{w}/conduct-merged.json"))
run = m["conduct"]["run_id"]
ok = True
for h in ("gena", "genb"):
    kept = json.load(open(f"{w}/conduct-res-{h}/{run}.{h}.json"))
    ok = ok and kept["answered"] == json.load(open(f"{w}/conduct-merged.{h}.json"))["answered"]
sys.exit(0 if ok else 1)
EOF

  start_serve srva srv-a killed "${link[@]}"
  start_serve srvb srv-b killed "${link[@]}"
  start_agent gena killed
  start_agent genb killed
  start_conduct killed 6
  await_running killed
  kill -KILL "$agent_genb"
  wait "$agent_genb" 2>/dev/null || true
  status_of cs "$conduct_pid"; status_of sa "$agent_gena"
  stop_serves; wait "$serve_srva" "$serve_srvb" || true
  show "$work/killed-conduct.err" "$work/killed-conduct.out"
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
}

# The server killed under a running test and back after more than --silence:
# the conductor waits for its own link, asks for what it missed, blames nobody.
case_conduct_restart() {
  echo "conduct restart: the NATS server killed 2 s into a conducted run, back 3.5 s later"
  start_serve srva srv-a crestart "${link[@]}" --nats-max-reconnects -1
  start_serve srvb srv-b crestart "${link[@]}" --nats-max-reconnects -1
  start_agent gena crestart --nats-max-reconnects -1
  start_agent genb crestart --nats-max-reconnects -1
  start_conduct crestart 9 --nats-max-reconnects -1 "${link[@]}"
  await_running crestart
  sleep 1
  stop_server
  sleep 3.5
  start_server
  status_of cs "$conduct_pid"; status_of sa "$agent_gena"; status_of sb "$agent_genb"
  stop_serves; wait "$serve_srva" "$serve_srvb" || true
  show "$work/crestart-conduct.err" "$work/crestart-conduct.out"
  grep -h "error" "$work/crestart-agent-gena.err" "$work/crestart-agent-genb.err" | sed 's/^/    /' || true
  check "conduct and agents end with 0 ($cs, $sa, $sb)" test "$cs$sa$sb" = 000
  check "the conductor tells its own link's outage, and no agent vanished" \
    bash -c "grep -q 'lost its connection' '$work/crestart-conduct.err' && ! grep -q vanished '$work/crestart-conduct.out'"
  check_merged crestart
}

# One agent's clock 30 s ahead: the merge is done on the conductor's clock and
# the skew, longer than the run, is a warning naming the agent.
case_conduct_skew() {
  echo "conduct skew: agent genb's clock 30 s ahead (libfaketime)"
  start_serve srva srv-a skew "${link[@]}"
  start_serve srvb srv-b skew "${link[@]}"
  start_agent gena skew
  AGENT_WRAP="env FAKETIME_DONT_FAKE_MONOTONIC=1 faketime -f +30s" start_agent genb skew
  start_conduct skew 4
  status_of cs "$conduct_pid"; status_of sa "$agent_gena"; status_of sb "$agent_genb"
  stop_serves; wait "$serve_srva" "$serve_srvb" || true
  show "$work/skew-conduct.err" "$work/skew-conduct.out"
  check "conduct and agents end with 0 ($cs, $sa, $sb)" test "$cs$sa$sb" = 000
  check "a warning names the skewed agent" grep -q "warning: agent genb" "$work/skew-conduct.err"
  check_merged skew
  check "offset, drift and the merged times on the conductor's clock" python3 - "$work" <<'EOF'
import datetime, json, sys
w = sys.argv[1]
m = json.load(open(f"{w}/skew-merged.json"))
agents = {a["name"]: a for a in m["conduct"]["agents"]}
t = lambda s: datetime.datetime.fromisoformat(s.replace("Z", "+00:00")).timestamp()
span = t(m["end_utc"]) - t(m["start_utc"])
a = json.load(open(f"{w}/skew-merged.gena.json"))
off = agents["genb"]["clock_offset_ns"] / 1e6
drift = [agents[h].get("clock_drift_ns") for h in ("gena", "genb")]
print(f"  genb offset {off:+.1f} ms, drifts {drift} ns; merged {m['start_utc']} .. {m['end_utc']} ({span:.2f} s), gena from {a['start_utc']}")
ok = abs(off - 30000) < 1000 and all(d is not None for d in drift)
ok = ok and abs(span - m["duration_s"]) < 1.0 and abs(t(m["start_utc"]) - t(a["start_utc"])) < 1.0
sys.exit(0 if ok else 1)
EOF
}

# The conductor killed mid-run: the agents finish and keep their files, and
# `conduct --collect` merges them afterwards.
case_conduct_killed() {
  echo "conductor killed: the agents run on, keep their results, conduct --collect merges them"
  start_serve srva srv-a ckill "${link[@]}"
  start_serve srvb srv-b ckill "${link[@]}"
  start_agent gena ckill
  start_agent genb ckill
  # Short bounds, so that the agents hold their results for the dead conductor only 6 s.
  start_conduct ckill 4 --link-wait 1 --result-wait 2
  await_running ckill
  kill -KILL "$conduct_pid"
  wait "$conduct_pid" 2>/dev/null || true
  status_of sa "$agent_gena"; status_of sb "$agent_genb"
  stop_serves; wait "$serve_srva" "$serve_srvb" || true
  check "the agents end with 0 ($sa, $sb)" test "$sa$sb" = 00
  local run
  run=$(sed -n 's/.*test \([0-9a-f]*\) sent to.*/\1/p' "$work/ckill-conduct.err")
  mkdir -p "$work/ckill-collect"
  cp "$work"/ckill-res-gen?/"$run".* "$work/ckill-collect/" 2>/dev/null || true
  ls "$work/ckill-collect" | sed 's/^/    /'
  local cs=0
  "$bin" conduct --collect "$run" --results "$work/ckill-collect" --json "$work/ckill-merged.json" \
    >"$work/ckill-collect.out" 2>"$work/ckill-collect.err" || cs=$?
  show "$work/ckill-collect.err" "$work/ckill-collect.out"
  check "conduct --collect $run ends with 0 ($cs)" test "$cs" = 0
  check_merged ckill "{w}/ckill-collect/$run.{h}.json"
}

# The server gone for good under a conducted run: the conductor names the
# server, not the agents, and ends with the bridge's 5; the agents keep their files.
case_conduct_lost() {
  echo "conduct lost: the server gone for good under a conducted run"
  start_serve srva srv-a clost "${link[@]}" --nats-max-reconnects 3
  start_serve srvb srv-b clost "${link[@]}" --nats-max-reconnects 3
  start_agent gena clost --nats-max-reconnects 3
  start_agent genb clost --nats-max-reconnects 3
  start_conduct clost 30 "${link[@]}" --nats-max-reconnects 3
  await_running clost
  stop_server
  status_of cs "$conduct_pid"; status_of sa "$agent_gena"; status_of sb "$agent_genb"
  show "$work/clost-conduct.err" "$work/clost-conduct.out"
  check "conduct and agents end with 5 ($cs, $sa, $sb)" test "$cs$sa$sb" = 555
  check "the conductor names the server" grep -q "the NATS server $url" "$work/clost-conduct.err"
  check "each agent kept its summary" bash -c "ls '$work'/clost-res-gena/*.gena.json '$work'/clost-res-genb/*.genb.json"
  wait "$serve_srva" "$serve_srvb" || true
  start_server
}
