// The search for the knee, apart from how a step is run: rising target
// rates until the first one that is not held or whose p99 from the intended
// start lies above the bound; then rates between the last good and the
// first bad one, halving the gap; the highest good rate is the knee. A
// step may be a run in this process (rate_sweep.h) or a conducted run over
// many agents whose figures are merged first; the search and the judgement
// of a step are the same for both.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "host/results/sweep_result.h"

namespace plexa_host {

struct SweepPlan {
    double fromPerSecond = 0;  // the first rate, above 0
    double toPerSecond = 0;    // the last rising rate, at or above from
    double stepPerSecond = 0;  // between rising rates; 0: a seventh of the range
    double boundP99Seconds = 0;
    int narrowings = 4;  // halvings of the gap at most; fewer once it is within 1 %
};

// Why the plan cannot be searched (a first rate of 0, a top below it), or
// empty.
std::string SweepPlanProblem(const SweepPlan& plan);

// One step: runs at `rate` and fills *step's figures (achieved, held,
// p99s); false ends the sweep (a fault or a stop, said by the runner).
using SweepStepRunner = std::function<bool(double rate, SweepStep* step)>;

// Whether a step's figures keep it within the bound: held, something
// measured, and its p99 at most the bound. A step that measured nothing is
// a rate nobody answered: not within it.
bool StepWithinBound(const SweepStep& step, double boundP99Seconds);

// The steps in the order above, each judged by StepWithinBound; `eachStep`
// sees each one as it ends.
SweepResult SearchKnee(const SweepPlan& plan, const SweepStepRunner& runStep,
                       const std::function<void(const SweepStep&, size_t number)>& eachStep);

}  // namespace plexa_host
