// The command line of plexa-host.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace CLI {
class App;
}

namespace plexa_host {

enum class Encoding { Auto, Utf8, Gbk };

struct RunOptions {
    std::string chainFile;        // empty: the built-in default chain
    std::string modulePath;       // empty: the module next to the executable
    double durationSeconds = 10;  // 0: until Ctrl-C
    Encoding encoding = Encoding::Auto;
    std::string jsonFile;
    std::vector<int> manageFunctions;
    double manageEverySeconds = 0;  // 0: once, halfway through the run
    // KEY=VALUE overrides of the plug-in's args and of the answering service.
    std::vector<std::pair<std::string, std::string>> argOverrides;
    std::vector<std::pair<std::string, std::string>> answerOverrides;
    bool progress = true;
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
void AddRunOptions(CLI::App& app, RunOptions* options, RawRunOptions* raw);
// Completes *options from *raw after a successful parse. false with the
// message already written to stderr (exit with kExitUsage).
bool FinishRunOptions(const RawRunOptions& raw, RunOptions* options);

}  // namespace plexa_host
