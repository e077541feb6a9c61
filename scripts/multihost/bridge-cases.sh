# The bridge's cases of the multi-host test (sourced by multihost-test.sh):
# generators and serves on their own hosts, no conductor.

# The clients find a dead link within about 1.5 s.
link=(--nats-ping-interval-ms 500 --nats-max-pings-out 2 --nats-reconnect-wait-ms 200)

# start_serve HOST NAME PHASE [options]: a serve in HOST's namespace.
start_serve() {
  local h=$1 name=$2 phase=$3; shift 3
  bg_in "$h" "$bin" serve --nats "$url" --subject plexa.mh --name "$name" --workers 2 \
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
    --subject plexa.mh --json "$work/$phase-$h.json" "$@" \
    >"$work/$phase-$h.out" 2>"$work/$phase-$h.err" &
  local p=$!
  pids+=("$p")
  eval "gen_$h=$p"
}
stop_serves() { kill -TERM "$serve_srva" "$serve_srvb" 2>/dev/null || true; }

# check_exact FILE...: in every generator summary, each request published is
# accounted for once, and the per-second rows add up to the answers.
check_exact() {
  check "every request published is accounted for, and the seconds add up" python3 - "$@" <<'EOF'
import json, sys
ok = True
for f in sys.argv[1:]:
    n = json.load(open(f))["nats"]
    settled = n["answered"] + n["timed_out"] + n["refused_by_serve"] + n["answered_at_stop"] + n["open_at_stop"]
    rows = sum(r[0] for r in n["per_second"])
    print(f"  {f.rsplit('/', 1)[-1]}: published {n['published']} = answered {n['answered']} + timed out {n['timed_out']}"
          f" + refused by serve {n['refused_by_serve']} + at stop {n['answered_at_stop']} + open {n['open_at_stop']}"
          f" ({settled}); per-second rows {rows}")
    ok = ok and n["published"] == settled and rows == n["answered"]
sys.exit(0 if ok else 1)
EOF
}

case_counts() {
  echo "counts: two serves, two generators: every count adds up"
  start_serve srva srv-a counts "${link[@]}"
  start_serve srvb srv-b counts "${link[@]}"
  start_gen gena counts 4 "${link[@]}"
  start_gen genb counts 4 "${link[@]}"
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
  check_exact "$work/counts-gena.json" "$work/counts-genb.json"
  "$bin" merge "$work/counts-gena.json" "$work/counts-genb.json" --json "$work/counts-merged.json" >/dev/null
  check "merge sums the generators, and its last second holds both" python3 - "$work" <<'EOF'
import json, sys
w = sys.argv[1]
m = json.load(open(f"{w}/counts-merged.json"))
g = [json.load(open(f"{w}/counts-{h}.json")) for h in ("gena", "genb")]
rows = [x["nats"]["per_second"] for x in g]
last = m["nats"]["per_second"][-1][0]
print(f"  merged {m['answered']}; rows {[len(r) for r in rows]} -> {len(m['nats']['per_second'])}, last {last}"
      f" from {[r[-1][0] for r in rows]}")
ok = m["answered"] == sum(x["answered"] for x in g)
ok = ok and len(set(len(r) for r in rows)) == 1 and last == sum(r[-1][0] for r in rows)
ok = ok and sum(r[0] for r in m["nats"]["per_second"]) == m["nats"]["answered"]
sys.exit(0 if ok else 1)
EOF
}

case_slow() {
  echo "slow: serve B slow (2 ms per answer, at most 64 waiting): the breakdown shows it"
  start_serve srva srv-a slow "${link[@]}"
  start_serve srvb srv-b slow "${link[@]}" --answer processing_ms=2 --max-pending 64
  start_gen gena slow 4 "${link[@]}" --nats-timeout-ms 1000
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
}

# A serve cut off, on the default link settings and time-out: the other serve's
# answers keep flowing, the cut one is named, its own outage covers the cut.
case_partition() {
  echo "partition: serve A cut off the server for 5 s, two generators on the default settings"
  start_serve srva srv-a part
  start_serve srvb srv-b part
  start_gen gena part 12
  start_gen genb part 12
  local t0 t_cut t_heal
  t0=$(date +%s.%N)
  sleep 3
  nft_partition srva
  t_cut=$(date +%s.%N)
  sleep 5
  nft_heal srva
  t_heal=$(date +%s.%N)
  status_of sa "$gen_gena"; status_of sb "$gen_genb"
  stop_serves; wait "$serve_srva" "$serve_srvb" || true
  check "generators end with 0 ($sa, $sb)" test "$sa$sb" = 00
  check_exact "$work/part-gena.json" "$work/part-genb.json"
  check "time-outs counted apart, the other serve's answers flow, rate back within 3 s of healing" \
    python3 - "$work" "$t0" "$t_cut" "$t_heal" <<'EOF'
import json, sys
w, t0, cut, heal = sys.argv[1], *map(float, sys.argv[2:])
ok = True
for g in ("gena", "genb"):
    j = json.load(open(f"{w}/part-{g}.json"))
    n = j["nats"]
    rate = [s[0] for s in n["per_second"]]
    before = sorted(rate[1:int(cut - t0)])
    base = before[len(before) // 2] if before else 0
    c, h = int(cut - t0) + 1, int(heal - t0)  # the whole seconds of the cut, the second it healed in
    # Once the server has given the cut serve up (its pings find a dead
    # client in about 3 s) and the requests sent to it have timed out (1 s).
    flowing = [r for r in rate[c + 3:h]]
    back = next((i for i in range(h, len(rate)) if rate[i] >= 0.5 * base), None)
    print(f"  {g}: answers/s {rate}; timed out {n['timed_out']} (late {n['late']}); before the cut {base}/s;"
          f" during it {flowing}; back in second {back} (healed in {h})")
    ok = ok and n["timed_out"] > 0 and j["answered"] == n["answered"] - n["registrations"] and base > 0
    ok = ok and len(flowing) > 0 and min(flowing) >= 0.2 * base
    ok = ok and back is not None and back <= h + 3
sys.exit(0 if ok else 1)
EOF
  check "the generators name the cut serve" grep -q "warning: serve srv-a " "$work/part-gena.err" "$work/part-genb.err"
  check "the cut serve's time without a link covers the cut ($(json "$work/part-srv-a.json" 'j["disconnected_s"]') s)" \
    python3 -c "import json,sys; sys.exit(0 if json.load(open('$work/part-srv-a.json'))['disconnected_s'] >= 4.5 else 1)"
}

case_restart() {
  echo "restart: the NATS server killed after 3 s and back 2 s later"
  start_serve srva srv-a restart "${link[@]}" --nats-max-reconnects -1
  start_serve srvb srv-b restart "${link[@]}" --nats-max-reconnects -1
  start_gen gena restart 10 "${link[@]}" --nats-max-reconnects -1 --nats-timeout-ms 1000
  start_gen genb restart 10 "${link[@]}" --nats-max-reconnects -1 --nats-timeout-ms 1000
  sleep 3
  stop_server
  sleep 2
  start_server
  status_of sa "$gen_gena"; status_of sb "$gen_genb"
  stop_serves
  status_of ra "$serve_srva"; status_of rb "$serve_srvb"
  check "generators and serves end with 0 ($sa, $sb, $ra, $rb)" test "$sa$sb$ra$rb" = 0000
  check_exact "$work/restart-gena.json" "$work/restart-genb.json"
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
}

# A generator started before any serve: its registration is sent again until
# one answers; with none at all it ends saying so.
case_late_serve() {
  echo "late serve: the generator starts 3 s before the first serve"
  start_gen gena late 6 "${link[@]}"
  sleep 3
  start_serve srva srv-a late "${link[@]}"
  status_of sa "$gen_gena"
  kill -TERM "$serve_srva" 2>/dev/null; wait "$serve_srva" || true
  check "generator ends with 0 ($sa)" test "$sa" = 0
  check_exact "$work/late-gena.json"
  check "it measured once the serve came, the no-responders counted ($(json "$work/late-gena.json" 'j["nats"]["no_responders"]'))" \
    python3 -c "import json,sys; j=json.load(open('$work/late-gena.json')); sys.exit(0 if j['answered'] > 0 and j['nats']['no_responders'] > 0 else 1)"
  start_gen gena noserve 10 "${link[@]}" --nats-registration-wait-ms 2000
  status_of sa "$gen_gena"
  sed 's/^/    /' "$work/noserve-gena.err" | grep -v "^    \[plexa-host\] NATS: " | head -5
  check "no serve at all: status 5 ($sa)" test "$sa" = 5
  check "the line names the subject and the bound" \
    grep -q "no serve answered the registration on plexa.mh within 2 s" "$work/noserve-gena.err"
}

case_lost() {
  echo "lost: the server gone for good: reconnects used up end everyone with status 5"
  start_serve srva srv-a lost "${link[@]}" --nats-max-reconnects 3
  start_serve srvb srv-b lost "${link[@]}" --nats-max-reconnects 3
  start_gen gena lost 30 "${link[@]}" --nats-max-reconnects 3
  sleep 2
  stop_server
  local t_kill took
  t_kill=$(date +%s)
  status_of sa "$gen_gena"
  status_of ra "$serve_srva"; status_of rb "$serve_srvb"
  took=$(( $(date +%s) - t_kill ))
  check "generator and serves end with 5 ($sa, $ra, $rb) within 10 s ($took s)" \
    test "$sa$ra$rb" = 555 -a "$took" -le 10
  check "the summary says why" test "$(json "$work/lost-gena.json" 'j["stopped_by"]')" = "NATS connection closed for good"
  check "the client's refusal lines stay few ($(grep -c 'TransferMsg err' "$work/lost-gena.out" || true))" \
    test "$(grep -c 'TransferMsg err' "$work/lost-gena.out" || true)" -lt 1000
  start_server
}
