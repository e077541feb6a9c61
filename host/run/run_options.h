// What one load-test run is asked to do, as the command line (or a test)
// gives it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/esb/rate_profile.h"
#include "host/results/thresholds.h"

namespace plexa_host {

struct RunSummary;
struct SeriesRecord;

// The command line's bounds, which a conductor's order is held to as well:
// a run below kLongestRunSeconds (--duration), a warm-up below
// kLongestWarmupSeconds (--warmup).
inline constexpr double kLongestRunSeconds = 1e9;
inline constexpr double kLongestWarmupSeconds = 1e15;

struct RunOptions {
    std::string chainFile;        // empty: the built-in default chain
    std::string modulePath;       // empty: the module next to the executable
    double durationSeconds = 10;  // 0: until a stop request
    // Whether the duration was given: a run of stages without one lasts as
    // long as its stages (load_shape.h).
    bool durationGiven = false;
    std::string jsonFile;
    std::vector<int> manageFunctions;
    double manageEverySeconds = 0;  // 0: once, halfway through the run
    // KEY=VALUE overrides of the plug-in's args and of the answering service.
    std::vector<std::pair<std::string, std::string>> argOverrides;
    std::vector<std::pair<std::string, std::string>> answerOverrides;
    bool progress = true;   // the status line, where the console is watched
    bool strict = false;    // warnings about the chain's settings stop the run
    bool quiet = false;     // only the summary (and errors and warnings)
    std::string moduleLog;  // the module's lines go to this file instead of the screen
    // Seconds at the start left out of the figures; below 0: the default
    // (DefaultWarmupSeconds).
    double warmupSeconds = -1;
    std::string csvFile;     // the time series as CSV
    std::string hdrLogFile;  // the interval histograms as a histogram log
    std::string reportFile;  // the HTML report of the run
    // Requests a second in all, open loop (--rate); 0: the chain's <host
    // rate>, or closed loop as the module runs by itself.
    double rate = 0;
    // Stages of rates (--stages); empty: --rate, or the chain's <host>.
    std::vector<RateStage> stages;
    Thresholds thresholds;
    // How the summary names the chain when the file is a copy (an agent's
    // private one); empty: the file's own name.
    std::string chainName;
    // Called once everything is built, right before the client starts: an
    // agent waits there for the start time all agents share.
    std::function<void()> beforeStart;
    // Called on the run's thread with each second's time-series record as it
    // is made (the last one again when the run's short tail joins it).
    std::function<void(const SeriesRecord&)> eachSecond;
    // Whether the text summary is printed; a sweep prints a line a step instead.
    bool printSummary = true;
    // Called with the summary once it is made, before it is written.
    std::function<void(const RunSummary&)> onSummary;
};

// 1 s for a run longer than 5 s (or one until a stop request), else 0.
inline double DefaultWarmupSeconds(double durationSeconds) {
    return durationSeconds == 0 || durationSeconds > 5 ? 1.0 : 0.0;
}

}  // namespace plexa_host
