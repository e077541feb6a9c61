// A transport's own commands and options beyond NATS's (serve over it, the
// bridge's options), each built where its client library is; the list of
// those the build has is made by CMake (transport_commands_list.cpp.in).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/bridge/bridge_side.h"
#include "host/bridge/request_bridge.h"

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
    virtual bool ConnectFailed() const = 0;
};

// Every transport of the build beyond NATS, its options added to `app`.
std::vector<std::unique_ptr<TransportCommands>> AddTransportCommands(CLI::App& app,
                                                                     const TargetChoice* target);

// The bridge's settings for a target run: the mode and the payload read
// from its file; false with *error.
bool ApplyTarget(const TargetChoice& target, plexa_bridge::BridgeSettings* settings, std::string* error);

// serve's subcommand, made when no transport before made it.
CLI::App* ServeSubcommand(CLI::App& app);

}  // namespace plexa_host
