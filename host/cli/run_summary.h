// What a run measured, as the host reports it at the end: a text block for
// people and a JSON document for scripts. The JSON carries the latency
// histogram, so the summaries of several runs can be added up later.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plexa_host {

// Messages whose lifetime was at most `upperNs` (and above the previous
// bucket's bound).
struct LatencyBucket {
    uint64_t upperNs = 0;
    uint64_t count = 0;
};

struct LatencyFigures {
    uint64_t samples = 0;
    // Nanoseconds; 0 when there are no samples.
    uint64_t p50 = 0, p90 = 0, p99 = 0, p999 = 0, max = 0;
};

// The bound of the bucket in which the q-th fraction (0..1) of the samples
// falls; 0 for an empty histogram.
uint64_t PercentileNs(const std::vector<LatencyBucket>& buckets, double q);
// Percentiles from the buckets; `maxNs` is the exact maximum when known (0: use the last bucket's bound).
LatencyFigures FiguresFrom(const std::vector<LatencyBucket>& buckets, uint64_t maxNs);
// Bucket counts of `now` minus those of `before` (same bounds); for the figures of one interval.
std::vector<LatencyBucket> Difference(const std::vector<LatencyBucket>& now,
                                      const std::vector<LatencyBucket>& before);

struct RunSummary {
    std::string mode;         // "async", "sync" or "bench"
    int32_t sendFlag = 0;     // the chain's send_flag
    std::string chain;        // the chain file, or "built-in default"
    std::string module;       // the module file
    std::string stoppedBy;    // "duration" or the signal's name
    double durationSeconds = 0;
    uint64_t answered = 0;
    double answersPerSecond = 0;
    LatencyFigures latency;
    std::vector<LatencyBucket> histogram;
    uint64_t refusedPuts = 0;
    uint64_t refusedForwards = 0;
    int64_t liveMessages = 0;
};

// Text form: one line per figure, each marked as the host's with `prefix`.
std::string FormatSummary(const RunSummary& summary, const std::string& prefix);
// JSON form (UTF-8, one object).
std::string SummaryToJson(const RunSummary& summary);
// Writes the JSON form to `path`; false with the reason in *error.
bool WriteSummaryJson(const RunSummary& summary, const std::string& path, std::string* error);

// A duration in nanoseconds for people: "850 ns", "12.3 us", "4.56 ms", "1.20 s".
std::string FormatLatency(uint64_t ns);

}  // namespace plexa_host
