// The load test from start to end: load the module, wire the chain, run it
// for the asked time or until Ctrl-C, stop it and report.
#pragma once

#include "host/cli/options.h"

namespace plexa_host {

// Runs the test the options describe; the process's exit status.
// Call on the main thread after StopSignal::Install.
int RunLoadTest(const RunOptions& options);

}  // namespace plexa_host
