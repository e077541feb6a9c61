// A transport's own commands and options beyond NATS's (serve over it, the
// bridge's options), each built where its client library is; the list of
// those the build has is made by CMake (transport_commands_list.cpp.in).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/bridge/bridge_side.h"
#include "host/bridge/request_bridge.h"
#include "host/bridge/serve_loop.h"

namespace CLI {
class App;
}

namespace plexa_host {

// The bridge's options that every transport reads alike.
struct TargetChoice {
    std::string target;        // --target: the user's service's address; empty: serves of ours
    std::string payload_file;  // --payload: the body sent to it
};

class TransportCommands {
public:
    virtual ~TransportCommands() = default;
    // true when serve was chosen over this transport: it has run and
    // *exitStatus holds the exit status.
    virtual bool RunChosen(int* exitStatus) = 0;
    // The transport's say in the choice of the answering side.
    virtual plexa_bridge::BridgeRequest Request() = 0;
    // The same for an agent's runs: requested when `agent` was given this
    // transport's broker (its control link stays on NATS).
    virtual plexa_bridge::BridgeRequest AgentRequest() = 0;
    virtual bool ConnectFailed() const = 0;
};

// Every transport of the build beyond NATS, its options added to `app`.
std::vector<std::unique_ptr<TransportCommands>> AddTransportCommands(CLI::App& app,
                                                                     const TargetChoice* target);

// The bridge's settings for a target run: the mode and the payload read
// from its file; false with *error.
bool ApplyTarget(const TargetChoice& target, plexa_bridge::BridgeSettings* settings, std::string* error);

// The subcommand `name` when a command before made it, else null.
CLI::App* ExistingSubcommand(CLI::App& app, const char* name);

// serve's subcommand, made when no transport before made it, with the
// options every transport's serve reads alike (--workers, --duration,
// --json, --name, --max-pending, --answer).
CLI::App* ServeSubcommand(CLI::App& app);

// Those options as given to `serve`; false with *exitStatus set (and the
// reason on standard error) for a wrong --answer.
bool ReadServeSettings(CLI::App& serve, plexa_bridge::ServeSettings* settings, int* exitStatus);

}  // namespace plexa_host
