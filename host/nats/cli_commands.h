#pragma once

#include <string>

#include "host/nats/nats_bridge.h"
#include "host/nats/serve.h"

namespace CLI {
class App;
}
namespace pugi {
class xml_node;
}

namespace plexa_nats {

// The `serve` subcommand of plexa-host, and the options of
// the main command that put the NATS bridge in the answering service's
// place. The order of use in main:
//   AddNatsCommands(app, &nats);                  before parsing
//   if (RunChosenCommand(nats, &status)) return status;   after parsing
//   ReadBridgeElement(chainRoot, &nats, &error);   after the chain file
//   if (BridgeRequested(nats)) ... CNatsBridge::Create(nats.bridge, ...)
struct NatsCommands {
    CLI::App* serve = nullptr;
    ServeOptions serve_options;
    BridgeOptions bridge;
    // The main command's bridge options, to tell given ones from defaults.
    struct Given;
    Given* given = nullptr;
    bool bridge_in_chain = false;

    NatsCommands();
    ~NatsCommands();
    NatsCommands(const NatsCommands&) = delete;
    NatsCommands& operator=(const NatsCommands&) = delete;
};

void AddNatsCommands(CLI::App& app, NatsCommands* commands);

// true when `serve` was chosen: it has run and *exitStatus holds
// the process's exit status. false: go on with the load test.
bool RunChosenCommand(const NatsCommands& commands, int* exitStatus);

// The chain file's bridge element, when `chain` (the document's root
// element) has one:
//   <bridge nats="nats://127.0.0.1:4222" subject="plexa.requests"
//           timeout_ms="5000" reconnect_wait_ms="500" max_reconnects="60"
//           tls_ca="..." tls_cert="..." tls_key="..." tls_hostname="..." creds="..."
//           buffered="0"/>
// Attributes fill the options the command line did not give. An empty or
// missing nats attribute means the URL of the environment (PLEXA_NATS_URL).
// false with *error for a malformed element; true otherwise.
bool ReadBridgeElement(const pugi::xml_node& chain, NatsCommands* commands, std::string* error);

// Whether the run goes through the bridge: --nats on the command line or a
// bridge element in the chain file.
bool BridgeRequested(const NatsCommands& commands);

// Text lines and a JSON object (for "nats": {...} in the host's summary)
// with the bridge's counts. The URL is shown without credentials.
std::string FormatBridgeSummary(const CNatsBridge& bridge, const std::string& prefix);
std::string BridgeSummaryJson(const CNatsBridge& bridge);

}  // namespace plexa_nats
