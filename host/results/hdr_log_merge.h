// Histogram logs of runs that ran side by side (the agents of a conducted
// run), read back and added up second by second on one clock, so that the
// merged log is what one run's would be over all of their requests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/esb/latency_histogram.h"

namespace plexa_host {

struct HdrInterval {
    double startSeconds = 0;  // since the log's start
    double seconds = 0;
    uint64_t maxNs = 0;
    std::vector<CLatencyHistogram::BucketCount> buckets;
};

struct HdrLog {
    double startEpochSeconds = 0;  // the log's StartTime, on its writer's clock
    std::vector<HdrInterval> intervals;
};

// A log as HdrLogText writes it, read from a peer: its StartTime and its
// interval lines, each checked (numbers, histogram); comment lines other
// than the start are let be. false with *error naming the line.
bool ReadHdrLog(const std::string& text, HdrLog* log, std::string* error);

// The values the log's intervals count in all (at most UINT64_MAX).
uint64_t CountOf(const HdrLog& log);

// The logs as one: each log's start moved by its shift (seconds added to
// reach the common clock), each interval added into the merged second its
// start lies nearest to, counted from the earliest start; a merged
// second's maximum is the largest of its intervals'. The text is a log of
// HdrLogText's form, starting at the earliest start.
std::string MergeHdrLogs(const std::vector<HdrLog>& logs, const std::vector<double>& shiftSeconds,
                         double warmupSeconds);

}  // namespace plexa_host
