// What the module's console lines told: the codec benchmark's cycles and the
// client's error lines, as the run's line counter adds them up.
#pragma once

#include <cstdint>
#include <map>

namespace plexa_host {

// One benchmark thread's reports, added up.
struct BenchThreadFigures {
    uint64_t cycles = 0;
    uint64_t intervalMs = 0;
    uint64_t reports = 0;
    // Cycles a second over the reported intervals, as the host works them
    // out from the counts (not the line's own speed, which wraps at 2^32).
    double CyclesPerSecond() const {
        return intervalMs == 0 ? 0 : static_cast<double>(cycles) * 1000.0 / static_cast<double>(intervalMs);
    }
};

struct ModuleFigures {
    bool linesSeen = false;                       // whether the console handed over any line
    std::map<int32_t, BenchThreadFigures> bench;  // by thread index, reports after the warm-up
    uint64_t benchReportsInWarmup = 0;
    uint64_t errorLines = 0;  // "TransferMsg err" and a round's "err", the whole run
    // Of them, the "TransferMsg err" lines: each tells of a request the next
    // service refused, which that service counts as well.
    uint64_t transferErrorLines = 0;
    uint64_t CyclesTotal() const;
    double CyclesPerSecond() const;  // the threads' rates added up
};

}  // namespace plexa_host
