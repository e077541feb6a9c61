// plexa-host's `merge` subcommand: adds up the JSON summaries of runs that
// ran at the same time (host/results/summary_merge.h does the adding).
#pragma once

#include "host/results/summary_merge.h"

namespace CLI {
class App;
}

namespace plexa_host {

// Declares `merge` on `app`; its arguments land in *options when app
// parses. The subcommand, to ask whether it was chosen (parsed()).
CLI::App* AddMergeCommand(CLI::App& app, MergeOptions* options);

}  // namespace plexa_host
