// What one load-test run is asked to do, as the command line (or a test)
// gives it.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace plexa_host {

struct RunOptions {
    std::string chainFile;        // empty: the built-in default chain
    std::string modulePath;       // empty: the module next to the executable
    double durationSeconds = 10;  // 0: until a stop request
    std::string jsonFile;
    std::vector<int> manageFunctions;
    double manageEverySeconds = 0;  // 0: once, halfway through the run
    // KEY=VALUE overrides of the plug-in's args and of the answering service.
    std::vector<std::pair<std::string, std::string>> argOverrides;
    std::vector<std::pair<std::string, std::string>> answerOverrides;
    bool progress = true;  // a progress line each second, where the console is watched
};

}  // namespace plexa_host
