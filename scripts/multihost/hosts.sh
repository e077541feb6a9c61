# Test hosts in network namespaces on a private bridge, for the multi-host
# test and the conduct scale run; sourced, not run. The caller sets
#   mh_net    the first three octets of the hosts' /24 (e.g. 10.203.77)
#   mh_form   a regex of the host names it makes (for removing a killed run's)
#   addr      an associative array: host name -> last octet
#   mh_nats_extra  (optional) more lines of the server's configuration
# then calls mh_make_hosts. Everything made is removed at exit (mh_cleanup),
# also when a check fails; KEEP=1 keeps the logs.

mh_can_run() {  # mh_can_run TOOL...: why this machine cannot run the hosts, or nothing
  [ "$(id -u)" -eq 0 ] || { echo "not root"; return 1; }
  for t in ip nft nsenter nats-server python3 "$@"; do command -v "$t" >/dev/null || { echo "$t is missing"; return 1; }; done
  local probe="pxmprobe$$"
  ip netns add "$probe" 2>/dev/null || { echo "network namespaces cannot be made here"; return 1; }
  ip netns del "$probe"
  if ip -4 addr | grep -q " $mh_net\."; then echo "$mh_net.0/24 is in use on this machine"; return 1; fi
  return 0
}

tag="pxm$$"
sw="${tag}sw"
work=$(mktemp -d "/tmp/multihost.XXXXXX")
pids=()
failures=0

mh_cleanup() {
  set +e
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done
  for h in "${!addr[@]}"; do ip netns del "$tag$h" 2>/dev/null; done
  ip netns del "$sw" 2>/dev/null
  if [ "$failures" -eq 0 ] && [ "${KEEP:-0}" != 1 ]; then rm -rf "$work"; else echo "logs kept in $work"; fi
}
trap mh_cleanup EXIT
trap 'exit 130' INT TERM HUP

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
# status_of VAR PID: waits for PID (a child of this shell, so not in a $(...)) and sets VAR to its status.
status_of() { local s=0; wait "$2" || s=$?; printf -v "$1" '%s' "$s"; }
# json FILE EXPRESSION: a value of a summary, `j` being the document.
json() { python3 -c "import json,sys; j=json.load(open(sys.argv[1])); print($2)" "$1"; }
# await_text PID FILE TEXT [SECONDS]: whether TEXT shows in FILE while PID runs (default 10 s).
await_text() {
  local p=$1 file=$2 text=$3 steps=$(( ${4:-10} * 20 ))
  for _ in $(seq 1 "$steps"); do
    grep -q "$text" "$file" 2>/dev/null && return 0
    kill -0 "$p" 2>/dev/null || break
    sleep 0.05
  done
  grep -q "$text" "$file" 2>/dev/null
}
# await_start PID FILE TEXT WHAT ERRFILE: waits up to 10 s for TEXT in FILE;
# a process that ends or never says it fails the test with its errors.
await_start() {
  await_text "$1" "$2" "$3" && return 0
  echo "$4 did not start"; cat "$5"; exit 1
}

mh_make_hosts() {
  # Namespaces of an earlier run that was killed outright (its process is
  # gone) are removed first; only names of the caller's own form.
  local ns
  for ns in $(ip netns list | awk '{print $1}'); do
    if [[ $ns =~ ^pxm([0-9]+)($mh_form|sw)$ ]] && ! kill -0 "${BASH_REMATCH[1]}" 2>/dev/null; then
      ip netns del "$ns"
    fi
  done
  # The switch: a bridge in a namespace of its own, so that nothing of the
  # machine's own network (its addresses, its firewall) is in the path.
  ip netns add "$sw"
  ip -n "$sw" link set lo up
  ip -n "$sw" link add br0 type bridge
  ip -n "$sw" link set br0 up
  local h
  for h in "${!addr[@]}"; do
    ip netns add "$tag$h"
    ip -n "$tag$h" link set lo up
    ip -n "$sw" link add "p$h" type veth peer name eth0 netns "$tag$h"
    ip -n "$sw" link set "p$h" master br0 up
    ip -n "$tag$h" addr add "$mh_net.${addr[$h]}/24" dev eth0
    ip -n "$tag$h" link set eth0 up
  done
  url="nats://$mh_net.${addr[nats]}:4222"
  # The server finds a dead client within about 3 s (ping 1 s, 2 missed)
  # instead of its default minutes; a stuck write ends after 2 s.
  cat >"$work/nats.conf" <<EOF
listen: $mh_net.${addr[nats]}:4222
ping_interval: "1s"
ping_max: 2
write_deadline: "2s"
${mh_nats_extra:-}
EOF
}

start_server() {
  bg_in nats nats-server -c "$work/nats.conf" >>"$work/nats.log" 2>&1 &
  server_pid=$!
  pids+=("$server_pid")
  local probe_host
  for probe_host in "${!addr[@]}"; do [ "$probe_host" != nats ] && break; done
  for _ in $(seq 1 100); do
    in_ns "$probe_host" bash -c "exec 3<>/dev/tcp/$mh_net.${addr[nats]}/4222" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "the NATS server did not start"; cat "$work/nats.log"; exit 1
}
stop_server() { kill -KILL "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; }

nft_partition() {  # cuts HOST off the NATS server, both ways
  in_ns "$1" nft -f - <<EOF
table inet mhcut {
  chain in { type filter hook input priority 0; policy accept; ip saddr $mh_net.${addr[nats]} drop; }
  chain out { type filter hook output priority 0; policy accept; ip daddr $mh_net.${addr[nats]} drop; }
}
EOF
}
nft_heal() { in_ns "$1" nft delete table inet mhcut; }
