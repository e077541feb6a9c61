// The load test from start to end, in its phases: load the module and wire
// the chain, start it, measure for the asked time or until a stop request,
// stop it and report.
#pragma once

#include "host/run/answering_side.h"
#include "host/run/run_console.h"
#include "host/run/run_options.h"

namespace plexa_host {

// Runs the test the options describe; the process's exit status (exit_status.h).
// The client's neighbour comes from `makeSide` when given, else it is our
// answering service with the chain's <answer> settings. `console` may be
// null: stdout as it is, no progress line. Call on the main thread after
// StopSignal::Install.
int RunLoadTest(const RunOptions& options, RunConsole* console, const AnsweringSideMaker& makeSide = {});

}  // namespace plexa_host
