// The options of what a run keeps and gates on: warm-up, time series,
// histogram log and the thresholds for CI.
#pragma once

#include <string>

#include "host/run/run_options.h"

namespace CLI {
class App;
}

namespace plexa_host {

// Declares them on `app`, landing in *options.
void AddResultOptions(CLI::App& app, RunOptions* options);

}  // namespace plexa_host
