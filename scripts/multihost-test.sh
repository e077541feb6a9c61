#!/usr/bin/env bash
# The chain across hosts over NATS, as users run it: five network namespaces
# on a private bridge of their own (the NATS server, two serve hosts, two
# generators), faults made with nftables and libfaketime. The cases:
#   counts          counts add up exactly across all summaries, the per-second
#                   rows add up to the answers, and `merge` sums them;
#   slow            one slow serve host shows in the generators' per-host breakdown;
#   partition       a 5 s partition of one of two serves, on the default
#                   settings: the other's answers flow, the cut one is named,
#                   its outage covers the cut, the rate is back soon after;
#   restart         the NATS server killed and restarted under generators;
#   late-serve      a generator started 3 s before any serve measures once one
#                   comes; with none at all it ends with 5 and says so;
#   conduct         one `conduct` drives two agents: merged counts are the
#                   agents' sums and what the serves answered; an agent killed
#                   mid-run is named and the other's results still merged;
#   conduct-restart the server restarted under a conducted run: status 0;
#   conduct-skew    an agent's clock 30 s ahead: merged on the conductor's clock;
#   conduct-killed  the conductor killed: `conduct --collect` merges the agents' files;
#   conduct-lost    the server gone for good under conduct: 5, the server named;
#   lost            reconnects used up end generators and serves with status 5.
# Traffic flows only between the namespaces made here (10.203.77.0/24, on a
# bridge inside a namespace of its own); everything is removed at the end,
# also when a check fails (KEEP=1 keeps the logs). Needs root, ip, nft,
# nats-server and faketime; build/ must hold plexa-host (scripts/test.sh builds it).
#   scripts/multihost-test.sh            run every case
#   scripts/multihost-test.sh CASE...    run those cases
#   scripts/multihost-test.sh --probe    exit 0 when this machine can run it
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bin=$root/build/bin/plexa-host
mh_net=10.203.77
mh_form='nats|srva|srvb|gena|genb'
declare -A addr=([nats]=10 [srva]=11 [srvb]=12 [gena]=21 [genb]=22)
all_cases=(counts slow partition restart late-serve conduct conduct-restart conduct-skew conduct-killed
  conduct-lost lost)

# shellcheck source=multihost/hosts.sh
. "$root/scripts/multihost/hosts.sh"
# shellcheck source=multihost/bridge-cases.sh
. "$root/scripts/multihost/bridge-cases.sh"
# shellcheck source=multihost/conduct-cases.sh
. "$root/scripts/multihost/conduct-cases.sh"

if [ "${1:-}" = "--probe" ]; then mh_can_run faketime; exit $?; fi
reason=$(mh_can_run faketime) || { echo "multi-host test cannot run here: $reason"; exit 2; }
[ -x "$bin" ] || { echo "build/bin/plexa-host is missing: run scripts/test.sh first"; exit 2; }
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=("${all_cases[@]}")
for c in "${cases[@]}"; do
  [[ " ${all_cases[*]} " == *" $c "* ]] || { echo "no case $c; the cases: ${all_cases[*]}"; exit 2; }
done

mh_make_hosts
echo "multi-host test: namespaces $tag*, $mh_net.0/24, logs in $work"
start_server
for c in "${cases[@]}"; do
  t=$(date +%s)
  echo
  "case_${c//-/_}"
  echo "  ($(( $(date +%s) - t )) s)"
done

echo
if [ "$failures" -eq 0 ]; then echo "multi-host test: all checks passed"; else echo "multi-host test: $failures checks failed"; fi
[ "$failures" -eq 0 ]
