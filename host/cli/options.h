// The command line of plexa-host.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace plexa_host {

enum class Encoding { Auto, Utf8, Gbk };

struct RunOptions {
    std::string chainFile;   // empty: the built-in default chain
    std::string modulePath;  // empty: the module next to the executable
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
};

// Parses argv into *options. Returns -1 to go on with the run; otherwise the
// process's exit status (0 after --help, non-zero after a usage error, with
// the message already written).
int ParseCommandLine(int argc, char** argv, RunOptions* options);

}  // namespace plexa_host
