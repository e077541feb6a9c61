// `plexa-host agent`: a load generator that a conductor drives. It says
// hello on the server, answers the conductor's clock probes, takes one test
// order (the chain as text and the settings), runs it at the start time all
// agents share exactly as plexa-host runs a chain with the NATS bridge (its
// own module, its own connection settings), sends a progress record each
// second and its summary at the end, keeps the summary and the series in
// its results folder, holds them for the conductor a while (it may ask
// again), then exits with the run's status. An order that is a step of a
// sweep is followed by the sweep's next steps, each run the same way, until
// the conductor says the sweep is done.
#pragma once

#include <functional>
#include <string>

#include "host/nats/agent_wire.h"
#include "host/nats/kept_results.h"
#include "host/nats/nats_connection.h"
#include "host/run/answering_side.h"

namespace plexa_host {
class RunConsole;
}

namespace plexa_nats {

// The bridge of the agent's runs over another transport than the control
// link's (agent --amqp, --mqtt): what makes its answering side, and whether
// that found no broker.
struct OtherBridge {
    std::function<plexa_host::AnsweringSideMaker()> make;  // empty: the NATS bridge
    std::function<bool()> connect_failed;
};

struct AgentOptions {
    ConnectionOptions connection;
    OtherBridge other_bridge;
    std::string name;         // empty: host name and process id
    std::string module_path;  // empty: the module next to the executable
    std::string prefix = kDefaultConductPrefix;
    double wait_s = 0;  // how long to wait for an order; 0: until Ctrl-C
    // Where each run's summary and series are kept (RUN.AGENT.json, .csv).
    std::string results_folder = kDefaultResultsFolder;
};

// The agent's exit status: the run's (exit_status.h), or 0 stopped while
// waiting, 2 a wrong name or a results folder that cannot be made, 3 the
// module cannot be loaded, 5 no connection to the server, 8 no order within
// --wait; after a sweep's steps, the first step's fault, else 0 (a step
// that measured nothing is the sweep's to judge). `console` shows the run
// as plexa-host's does.
int RunAgent(const AgentOptions& options, plexa_host::RunConsole* console);

}  // namespace plexa_nats
