#!/usr/bin/env bash
# Runs a Windows program under Wine: wine-run.sh <wine prefix> <program> [args]
# Quiet (WINEDEBUG=-all), in its own prefix, created on first use.
set -euo pipefail
prefix=$1
shift
export WINEPREFIX=$prefix
export WINEDEBUG=-all
# No installer dialogs for the .NET and HTML runtimes nobody here needs.
export WINEDLLOVERRIDES="mscoree,mshtml="
wine=${PLEXA_WINE:-/usr/lib/wine/wine64}
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$prefix"
  # Several tests may start at once: one of them sets the prefix up.
  (
    flock 9
    if [ ! -f "$prefix/system.reg" ]; then
      "$wine" wineboot --init >/dev/null 2>&1 || true
      "${PLEXA_WINESERVER:-/usr/lib/wine/wineserver64}" -w || true
    fi
  ) 9>"$prefix.lock"
fi
exec "$wine" "$@"
