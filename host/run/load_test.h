// The load test from start to end: load the module, wire the chain, run it
// for the asked time or until Ctrl-C, stop it and report.
#pragma once

#include "host/run/answering_side.h"
#include "host/cli/options.h"

namespace plexa_host {

// Runs the test the options describe; the process's exit status. The client's
// neighbour comes from `makeSide` when given, else it is our answering
// service with the chain's <answer> settings. Call on the main thread after
// StopSignal::Install.
int RunLoadTest(const RunOptions& options, const AnsweringSideMaker& makeSide = {});

}  // namespace plexa_host
