#!/usr/bin/env bash
# The target rate's figures: how exactly the pacing keeps 1 k, 100 k and 1 M
# requests a second (the pacer alone, and whole runs of the module's
# asynchronous test), and the latency against the rate, drawn by
# `plexa-host plot` from one run at each rate.
#
#   bench/rate_curve.sh             the default chain (asynchronous, 2 senders)
#   BUILD_DIR=... bench/rate_curve.sh
#
# Writes bench/plots/latency_vs_rate.png and prints the markdown tables for
# bench/RESULTS.md; the summaries stay in $BUILD_DIR/rate-results.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
seconds=4
warmup=1

for tool in cmake gnuplot jq; do
    command -v "$tool" >/dev/null || { echo "rate_curve.sh: $tool is missing" >&2; exit 1; }
done
jobs="$(nproc)"
(( jobs > 8 )) && jobs=8
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPLEXA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target plexa-host qsv_norvclient pacer_accuracy >/dev/null
host="$build/bin/plexa-host"
results="$build/rate-results"
rm -rf "$results"
mkdir -p "$results" "$root/bench/plots"

run() {  # run NAME [options...]: one summary in $results/NAME.json
    local name="$1"
    shift
    "$host" --quiet --no-progress -d "$seconds" --warmup "$warmup" --json "$results/$name.json" "$@" \
        >"$results/$name.txt" 2>&1 || true
}

echo "Machine: $(nproc) cores online, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //');" \
     "$(date -u '+%Y-%m-%d %H:%M UTC'); load average $(cut -d' ' -f1-3 /proc/loadavg) at the start."
echo
echo "Pacing accuracy: the pacer alone (2 senders, 3 s; lateness = how long after its slot a sender went on;"
echo "processor time of the senders as a share of one core each):"
echo
echo "| target/s | achieved/s | below target | lateness p50 | p99 | p99.9 | max | CPU per sender |"
echo "|---:|---:|---:|---:|---:|---:|---:|---:|"
for rate in 1000 100000 1000000; do
    line="$("$build/bin/pacer_accuracy" "$rate" 2 3)"
    field() { echo "$line" | tr ' ' '\n' | grep -A1 -x "$1" | tail -1; }
    printf '| %s | %.0f | %.3f %% | %s ns | %s ns | %s ns | %s ns | %s %% |\n' "$rate" "$(field achieved)" \
        "$(field below_pct)" "$(field late_p50_ns)" "$(field late_p99_ns)" "$(field late_p999_ns)" \
        "$(field late_max_ns)" "$(field cpu_per_sender_pct)"
done

# Whole runs: closed loop (the capacity) and each rate, in rounds, the rates
# of a round interleaved low and high so that a change of the machine's load
# touches both ends; for each rate the round with the median corrected p99
# is the one shown and drawn.
rounds=3
curve_rates="100000 4000000 250000 3500000 500000 3000000 1000000 2500000 1500000 2000000"
for round in $(seq "$rounds"); do
    run "closed_$round"
    for rate in 1000 $curve_rates; do run "rate_${rate}_$round" --rate "$rate"; done
done
median_of() {  # median_of PREFIX: the summary of the median round by the p99 from the intended start
    for f in "$results/$1"_*.json; do echo "$(jq -r '.latency_ns.p99' "$f") $f"; done | sort -n |
        awk '{ line[NR] = $2 } END { print line[int((NR + 1) / 2)] }'
}
closed="$(for f in "$results"/closed_*.json; do echo "$(jq -r '.answers_per_s' "$f") $f"; done | sort -n |
          awk '{ line[NR] = $2 } END { print line[int((NR + 1) / 2)] }')"

row() {  # row FILE: target, achieved, held, the p99s and p99.9s
    jq -r '[.rate.target_per_s, .rate.achieved_per_s, .rate.below_target_pct, .rate.held,
            .answers_per_s, .latency_ns.p99, .service_time_ns.p99, .latency_ns.p99_9, .service_time_ns.p99_9]
           | @tsv' "$1"
}
echo
echo "Whole runs of the default chain (asynchronous, 2 senders, answers inline), ${seconds} s with ${warmup} s of"
echo "warm-up, $rounds rounds, each rate's median round (by the p99 from the intended start); closed loop (no"
echo "rate, the median round by answers/s) it answered $(jq -r '.answers_per_s | floor' "$closed")/s, p99 $(jq -r '.latency_ns.p99' "$closed") ns:"
echo
echo "| target/s | achieved/s | below target | held | answers/s | p99 from intended start | p99 service | p99.9 from intended start | p99.9 service |"
echo "|---:|---:|---:|---|---:|---:|---:|---:|---:|"
drawn=()
for rate in 1000 $(echo $curve_rates | tr ' ' '\n' | sort -n); do
    file="$(median_of "rate_$rate")"
    [[ "$rate" != 1000 ]] && drawn+=("$file")
    row "$file" | awk -F'\t' '{ printf "| %d | %.0f | %.2f %% | %s | %.0f | %.1f us | %.1f us | %.1f us | %.1f us |\n",
        $1, $2, $3, ($4 == "true" ? "yes" : "**no**"), $5, $6 / 1e3, $7 / 1e3, $8 / 1e3, $9 / 1e3 }'
done

"$host" plot "${drawn[@]}" -o "$results/plots" >/dev/null
cp "$results/plots/latency_vs_rate.png" "$root/bench/plots/latency_vs_rate.png"
echo
echo "Load average $(cut -d' ' -f1-3 /proc/loadavg) at the end."
