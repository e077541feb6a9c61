// `plexa-host sweep` in this process: each step of the knee's search
// (knee_search.h) a run of the chain of its own, with a warm-up of its own,
// against the answering side the maker gives.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "host/results/sweep_result.h"
#include "host/run/answering_side.h"
#include "host/run/knee_search.h"
#include "host/run/run_console.h"
#include "host/run/run_options.h"

namespace plexa_host {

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
// `sideStatus`, when given, turns a step's status into the one its
// answering side's fate makes it (a bridge that could not connect: 5).
int RunSweep(const SweepOptions& options, const RunConsoleMaker& makeConsole,
             const AnsweringSideMaker& makeSide, const std::function<int(int)>& sideStatus = {});

}  // namespace plexa_host
