// What every system benchmark shares: the measuring window, the figures file
// that the report reads, latency snapshots and the process's memory readings.
//
// Figures are written from the main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "host/esb/latency_histogram.h"

namespace plexa_bench {

struct Timing {
    double warmupSeconds = 0.5;  // after the first answer, before the window opens
    double windowSeconds = 2.0;  // the span the figures are taken over
};
Timing& BenchTiming();

// The directory the figures and curves go to (created by the caller).
void SetResultsDir(const std::string& dir);
const std::string& ResultsDir();

// Appends "key<TAB>value" to results.tsv; the report takes the median of a
// key written in several rounds.
void PutFigure(const std::string& key, double value);

// The recordings of `now` that `before` had not yet seen (both snapshots of
// the same recorders, `before` taken first).
plexa_host::CLatencyHistogram Since(const plexa_host::CLatencyHistogram& now,
                                    const plexa_host::CLatencyHistogram& before);

// Writes the figures <key>.p50 .p90 .p99 .p999 .max in microseconds, and the
// latency curve "<name>.dat" (percentile, microseconds) of every round of
// this name so far, merged.
void PutLatency(const std::string& key, const std::string& curveName, const plexa_host::CLatencyHistogram& h);

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 when absent.
int64_t StatusKb(const char* field);

// The cores this process may run on (its affinity, not the machine's count).
int32_t UsableCores();

// Sleeps on the calling thread.
void SleepSeconds(double seconds);
double NowSeconds();

}  // namespace plexa_bench
