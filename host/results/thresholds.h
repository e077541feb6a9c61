// The thresholds a run is held to, and what a summary makes of them: a run
// that misses one ends with kExitThresholdMissed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/results/run_summary.h"

namespace plexa_host {

// Below 0: not set.
struct Thresholds {
    double minRate = -1;  // answers (codec benchmark: cycles) a second
    double maxP99Seconds = -1;
    int64_t maxErrors = -1;  // refused, timed out and module error lines
    int64_t maxLate = -1;    // replies after their time-out (a bridge's)
};

// The thresholds `summary` misses, each as a sentence ("answers/s 812 is
// below --min-rate 1000"); the codec benchmark's rate is its cycles/s.
std::vector<std::string> MissedThresholds(const RunSummary& summary, const Thresholds& thresholds);
// Whether the run measured anything after its warm-up.
bool MeasuredAnything(const RunSummary& summary);

}  // namespace plexa_host
