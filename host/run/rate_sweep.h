// The search for the knee: runs of the chain at rising target rates, each
// with a warm-up of its own, until the first rate that is not held or whose
// p99 from the intended start lies above the bound; then runs between the
// last good and the first bad rate, halving the gap, and the highest good
// rate is the knee.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "host/results/sweep_result.h"
#include "host/run/answering_side.h"
#include "host/run/run_console.h"
#include "host/run/run_options.h"

namespace plexa_host {

struct SweepPlan {
    double fromPerSecond = 0;  // the first rate, above 0
    double toPerSecond = 0;    // the last rising rate, at or above from
    double stepPerSecond = 0;  // between rising rates; 0: a seventh of the range
    double boundP99Seconds = 0;
    int narrowings = 4;  // halvings of the gap at most; fewer once it is within 1 %
};

// One step: runs at `rate` and fills *step; false ends the sweep (a fault,
// said by the runner).
using SweepStepRunner = std::function<bool(double rate, SweepStep* step)>;

// The steps in the order above; `eachStep` sees each one as it ends.
SweepResult SearchKnee(const SweepPlan& plan, const SweepStepRunner& runStep,
                       const std::function<void(const SweepStep&, size_t number)>& eachStep);

struct SweepOptions {
    RunOptions run;  // chain, module, overrides; rate, duration and outputs are the sweep's
    SweepPlan plan;
    double stepSeconds = 2;    // each step's measured time
    double warmupSeconds = 1;  // each step's warm-up
    std::string jsonFile;
};

using RunConsoleMaker = std::function<std::unique_ptr<RunConsole>(const RunOptions&)>;

// `plexa-host sweep`: the exit status. 0 a knee found; 6 no rate tried was
// within the bound; 2, 3, 4 or 5 a step's own (the sweep stops there).
int RunSweep(const SweepOptions& options, const RunConsoleMaker& makeConsole,
             const AnsweringSideMaker& makeSide);

}  // namespace plexa_host
