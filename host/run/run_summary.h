// What a run measured, as the host reports it at the end: a text block for
// people and a JSON document for scripts.
//
// The JSON document is one object:
//   "format": "plexa-host summary 1", "mode": "async" | "sync" | "bench",
//   "send_flag", "chain", "module", "stopped_by" ("duration" or a signal name),
//   "duration_s", "answered", "answers_per_s",
//   "latency_ns": {"samples", "p50", "p90", "p99", "p99_9", "max"},
//   "histogram_ns": {"bucket": "[upper bound in ns, count]", "buckets": [[upper_ns, count], ...]}
//       the non-empty buckets of CLatencyHistogram, lowest first, each named
//       by its highest value (capped at the maximum), so that summaries of
//       several runs add up bound by bound,
//   "refused_puts", "refused_forwards", "live_messages", "live_packers", "threads_left",
//   and the extra members a bridge adds.
// Counts are integers; durations and rates carry three decimals.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/esb/latency_histogram.h"

namespace plexa_host {

struct RunSummary {
    std::string mode;       // "async", "sync" or "bench"
    int32_t sendFlag = 0;   // the chain's send_flag
    std::string chain;      // the chain file, or "built-in default"
    std::string module;     // the module file
    std::string stoppedBy;  // "duration" or the signal's name
    double durationSeconds = 0;
    uint64_t answered = 0;
    double answersPerSecond = 0;
    // Lifetimes (Reset to Release) of the messages released during the test.
    CLatencyHistogram latency;
    uint64_t refusedPuts = 0;
    uint64_t refusedForwards = 0;
    int64_t liveMessages = 0;
    // Record packers the module took from the pack service and did not release.
    int32_t livePackers = 0;
    // Threads of the process still running after the chain ended, the
    // host's own apart (-1: not known on this system).
    int threadsLeft = 0;
    // Further lines of the text form (label, value), shown before the leak checks.
    std::vector<std::pair<std::string, std::string>> extraLines;
    // Further members of the JSON object, each a key and a JSON value as text.
    std::vector<std::pair<std::string, std::string>> extraJson;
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
