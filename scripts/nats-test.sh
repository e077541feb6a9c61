#!/usr/bin/env bash
# The NATS tests: the bridge, serve, merge and plexa-host over a local
# nats-server. Each test starts its own nats-server on a free loopback port
# (127.0.0.1 only) and stops it again, so nothing is left running; without
# nats-server they skip. Usage: scripts/nats-test.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
missing=()
command -v nats-server >/dev/null 2>&1 || [ -x /usr/sbin/nats-server ] || missing+=(nats-server)
dpkg-query -W -f='${Status}' libnats-dev 2>/dev/null | grep -q "install ok installed" || missing+=(libnats-dev)
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
# nats-server lives in /usr/sbin on Debian, which a plain user's PATH may lack.
export PATH="$PATH:/usr/sbin"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -L nats -j4
