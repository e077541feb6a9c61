// The command line of plexa-host.
#pragma once

#include <string>
#include <vector>

#include "host/cli/host_console.h"
#include "host/run/run_options.h"

namespace CLI {
class App;
}

namespace plexa_host {

// What plexa-host's main command reads: the run, and how its console shows it.
struct HostOptions {
    RunOptions run;
    Encoding encoding = Encoding::Auto;
    bool printDefaultChain = false;
    bool strict = false;     // warnings about the chain's settings stop the run
    bool quiet = false;      // only the summary (and errors and warnings)
    std::string moduleLog;   // the module's lines go to this file instead of the screen
    bool version = false;
};

// The raw texts of the options that are checked after parsing.
struct RawRunOptions {
    std::string encoding = "auto";
    std::vector<std::string> args;
    std::vector<std::string> answers;
    bool noProgress = false;
};

// Declares the load test's options on `app` (subcommands may be added
// beside them); the values land in *options and *raw when app parses.
void AddRunOptions(CLI::App& app, HostOptions* options, RawRunOptions* raw);
// Completes *options from *raw after a successful parse. false with the
// message already written to stderr (exit with kExitUsage).
bool FinishRunOptions(const RawRunOptions& raw, HostOptions* options);

}  // namespace plexa_host
