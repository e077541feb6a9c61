#pragma once

#include <string>
#include <utility>
#include <vector>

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
    std::vector<std::string> serve_answer;  // serve's --answer KEY=VALUE, as given
    BridgeOptions bridge;
    // The main command's bridge options, to tell given ones from defaults.
    struct Given;
    Given* given = nullptr;
    bool bridge_in_chain = false;
    // The bridge is used whatever the command line and chain say (an agent's run).
    bool bridge_always = false;
    // The bridge could not be made (no connection to the server): the run
    // ends with plexa_host::kExitSideLost, not as a wrong command line.
    bool connect_failed = false;

    NatsCommands();
    ~NatsCommands();
    NatsCommands(const NatsCommands&) = delete;
    NatsCommands& operator=(const NatsCommands&) = delete;
};

void AddNatsCommands(CLI::App& app, NatsCommands* commands);

// The options of a connection to the server (--nats, TLS, credentials,
// reconnects, pings, buffering) on `app` in `group`, as serve has them.
void AddConnectionOptions(CLI::App& app, ConnectionOptions* options, const char* group);

// true when `serve` was chosen: it has run and *exitStatus holds
// the process's exit status. false: go on with the load test.
bool RunChosenCommand(const NatsCommands& commands, int* exitStatus);

// The chain file's bridge element, when `chain` (the document's root
// element) has one:
//   <bridge nats="nats://127.0.0.1:4222" subject="plexa.requests"
//           timeout_ms="5000" reconnect_wait_ms="500" max_reconnects="60"
//           tls_ca="..." tls_cert="..." tls_key="..." tls_hostname="..." creds="..."
//           buffered="0" ping_interval_ms="2000" max_pings_out="2"/>
// Attributes fill the options the command line did not give. An empty or
// missing nats attribute means the URL of the environment (PLEXA_NATS_URL).
// false with *error for a malformed element; true otherwise.
bool ReadBridgeElement(const pugi::xml_node& chain, NatsCommands* commands, std::string* error);

// Whether the run goes through the bridge: --nats on the command line or a
// bridge element in the chain file.
bool BridgeRequested(const NatsCommands& commands);

// The bridge's counts for the host's summary: (label, value) lines, the
// same as text, and a JSON object for "nats": {...}, with a line / an
// entry of "hosts" per serve and the figures of each second in
// "per_second" (columns named by "per_second_columns"). The URL is shown
// without credentials.
std::vector<std::pair<std::string, std::string>> BridgeSummaryLines(const CNatsBridge& bridge);
std::string FormatBridgeSummary(const CNatsBridge& bridge, const std::string& prefix);
std::string BridgeSummaryJson(const CNatsBridge& bridge);

}  // namespace plexa_nats
