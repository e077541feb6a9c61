// The commands and options that need a client library the build may leave
// out (the NATS bridge, serve, agent and conduct). main asks this one
// piece, which CMake builds with them (optional_commands_nats.cpp) or
// without (optional_commands_none.cpp).
#pragma once

#include <memory>

#include "host/run/answering_side.h"

namespace CLI {
class App;
}

namespace plexa_host {

class OptionalCommands {
public:
    // Adds the commands and options to `app`, before it parses.
    static std::unique_ptr<OptionalCommands> Add(CLI::App& app);
    virtual ~OptionalCommands() = default;

    // true when one of these commands was chosen and has run: *exitStatus
    // holds the process's exit status. false: go on with the load test.
    virtual bool RunChosen(int* exitStatus) = 0;
    // The answering side of the main command's run.
    virtual AnsweringSideMaker SideMaker() = 0;
    // The exit status of the main command's run, as the answering side's
    // fate may change it.
    virtual int RunStatus(int status) const = 0;
};

}  // namespace plexa_host
