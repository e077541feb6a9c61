#!/usr/bin/env bash
# Runs a Windows program under Wine: wine-run.sh <wine prefix> <program> [args]
# The prefix may be relative: Wine takes only an absolute one, so it is made so.
# Quiet (WINEDEBUG=-all), in its own prefix, created on first use.
set -euo pipefail
prefix=$1
shift
case $prefix in
  /*) ;;
  *) prefix="$PWD/$prefix" ;;
esac
export WINEPREFIX=$prefix
export WINEDEBUG=-all
# No installer dialogs for the .NET and HTML runtimes nobody here needs.
export WINEDLLOVERRIDES="mscoree,mshtml="
wine=${PLEXA_WINE:-/usr/lib/wine/wine64}
# The registry files appear only when the wineserver saves them, so the
# prefix marks its own readiness.
ready="$prefix/.plexa-ready"
if [ ! -f "$ready" ]; then
  mkdir -p "$prefix"
  # Several tests may start at once: one of them sets the prefix up.
  (
    flock 9
    if [ ! -f "$ready" ]; then
      "$wine" wineboot --init >/dev/null 2>&1 || true
      touch "$ready"
    fi
  ) 9>"$prefix.lock"
fi
exec "$wine" "$@"
