// `plexa-host sweep CHAIN.xml --from R0 --to R1 --max-p99 DURATION`: the
// knee of a chain in one command (rate_sweep.h).
#pragma once

#include <string>
#include <vector>

#include "host/run/rate_sweep.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace plexa_host {

struct SweepCommand {
    SweepOptions options;
    std::vector<std::string> args, answers;  // KEY=VALUE as given
};

CLI::App* AddSweepCommand(CLI::App& app, SweepCommand* command);
// The plan's options as `sweep` has them (--from, --to, --step,
// --narrow, --step-duration), on `app` in `group` (null: the command's
// own options); the bound is the
// caller's --max-p99. *fromTo: the --from and --to options.
void AddSweepPlanOptions(CLI::App& app, SweepPlan* plan, double* stepSeconds, const char* group,
                         std::vector<CLI::Option*>* fromTo);
// After parsing: the overrides split; false with the error written.
bool FinishSweepCommand(SweepCommand* command);
// The options sweep leaves to plexa-host's own (it falls through to them)
// may be only the answering side's: those `app` has past its first
// `runOptionCount` (the run's own). false with the error written.
bool SweepTakesOnlySideOptions(const CLI::App& app, size_t runOptionCount);

}  // namespace plexa_host
