// What a sweep found: every step it ran, in order, and the knee, the
// highest rate that was held with its p99 (from the intended start) within
// the bound. The text is a table for people; the JSON one document whose
// "sweep" member holds the same for scripts and pictures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/results/summary_json.h"

namespace plexa_host {

struct SweepStep {
    double targetPerSecond = 0;
    double achievedPerSecond = 0;
    bool held = false;
    uint64_t p99Ns = 0;  // from the intended start; 0 when nothing was measured
    uint64_t serviceP99Ns = 0;
    bool withinBound = false;  // held, and the p99 at most the bound
    bool narrowing = false;    // run between a good and a bad rate, after the rising ones
};

struct SweepResult {
    std::string chain;
    std::string mode;
    double boundP99Seconds = 0;
    // The highest rate within the bound; 0 when none was.
    double kneePerSecond = 0;
    bool kneeAtTop = false;  // the top of the range was within the bound: the knee lies above it
    // The sweep stopped before the search ended (a fault, a stop): no knee
    // is named; `withinUpTo` the highest rate within the bound so far.
    bool cutShort = false;
    double withinUpTo = 0;
    std::vector<SweepStep> steps;
};

// One step as its line of the table.
std::string FormatSweepStep(const SweepStep& step, size_t number, const std::string& prefix);
// The table of every step and the knee's line, each line within 80 columns.
std::string FormatSweep(const SweepResult& sweep, const std::string& prefix);
Json SweepToJson(const SweepResult& sweep);

}  // namespace plexa_host
