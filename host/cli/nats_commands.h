// plexa-host's NATS commands and options: `serve`, `agent`, `conduct`, and
// the main command's options that put the NATS bridge in the answering
// service's place. The order of use:
//   AddNatsCommands(app, &nats);                        before parsing
//   if (RunChosenCommand(nats, &status)) return status; after parsing
//   BridgeSideMaker(&nats, ...)                         for the main command's run
#pragma once

#include <string>
#include <vector>

#include "host/nats/agent.h"
#include "host/nats/bridge_choice.h"
#include "host/nats/conduct.h"
#include "host/nats/serve.h"

namespace CLI {
class App;
}

namespace plexa_nats {

struct NatsCommands : BridgeChoice {
    CLI::App* serve = nullptr;
    ServeOptions serve_options;
    std::vector<std::string> serve_answer;  // serve's --answer KEY=VALUE, as given
};

void AddNatsCommands(CLI::App& app, NatsCommands* commands);

// The options of a connection to the server (--nats, TLS, credentials,
// reconnects, pings, buffering) on `app` in `group`, as serve has them.
void AddConnectionOptions(CLI::App& app, ConnectionOptions* options, const char* group);

// true when `serve` was chosen: it has run and *exitStatus holds
// the process's exit status. false: go on with the load test.
bool RunChosenCommand(const NatsCommands& commands, int* exitStatus);

struct AgentCommand {
    CLI::App* app = nullptr;
    AgentOptions options;
};

void AddAgentCommand(CLI::App& app, AgentCommand* command);

struct ConductCommand {
    CLI::App* app = nullptr;
    ConductOptions options;
};

void AddConductCommand(CLI::App& app, ConductCommand* command);

}  // namespace plexa_nats
