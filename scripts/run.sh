#!/usr/bin/env bash
# The run command: installs what is missing, configures and builds build-release/
# (Release), then runs plexa-host with the arguments given, e.g.
#   ./scripts/run.sh                        the built-in asynchronous test, 10 s
#   ./scripts/run.sh examples/sync.xml --duration 30
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/deps.sh"
cmake -S "$root" -B "$root/build-release" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build-release" -j"$(nproc)" --target plexa-host qsv_norvclient >&2
exec "$root/build-release/bin/plexa-host" "$@"
