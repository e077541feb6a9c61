// `plexa-host sweep CHAIN.xml --from R0 --to R1 --max-p99 DURATION`: the
// knee of a chain in one command (rate_sweep.h).
#pragma once

#include "host/run/rate_sweep.h"

namespace CLI {
class App;
}

namespace plexa_host {

struct SweepCommand {
    SweepOptions options;
    std::vector<std::string> args, answers;  // KEY=VALUE as given
};

CLI::App* AddSweepCommand(CLI::App& app, SweepCommand* command);
// After parsing: the overrides split; false with the error written.
bool FinishSweepCommand(SweepCommand* command);

}  // namespace plexa_host
