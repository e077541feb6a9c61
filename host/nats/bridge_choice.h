// Whether a run's answering side is the NATS bridge, and with which
// settings: the command line's options (--nats ...) and the chain file's
// <bridge> element, the command line winning where both speak.
#pragma once

#include <functional>
#include <string>

#include "host/bridge/bridge_side.h"
#include "host/nats/nats_bridge.h"

namespace pugi {
class xml_node;
}

namespace plexa_nats {

struct BridgeChoice {
    BridgeOptions bridge;
    // Whether the command line gave the setting that the <bridge> attribute
    // `name` also holds ("nats", "timeout_ms", ...); empty: it gave none.
    std::function<bool(const char* name)> given_on_command_line;
    bool bridge_in_chain = false;
    // The bridge is used whatever the command line and chain say (an agent's run).
    bool bridge_always = false;
    // The bridge could not be made (no connection to the server): the run
    // ends with plexa_host::kExitSideLost, not as a wrong command line.
    bool connect_failed = false;
};

// The chain file's bridge element, when `chain` (the document's root
// element) has one:
//   <bridge nats="nats://127.0.0.1:4222" subject="plexa.requests"
//           timeout_ms="5000" reconnect_wait_ms="500" max_reconnects="60"
//           tls_ca="..." tls_cert="..." tls_key="..." tls_hostname="..." creds="..."
//           buffered="0" ping_interval_ms="2000" max_pings_out="2"/>
// Attributes fill the options the command line did not give. An empty or
// missing nats attribute means the URL of the environment (PLEXA_NATS_URL).
// false with *error for a malformed element; true otherwise.
bool ReadBridgeElement(const pugi::xml_node& chain, BridgeChoice* choice, std::string* error);

// Whether the run goes through the bridge: --nats on the command line or a
// bridge element in the chain file.
bool BridgeRequested(const BridgeChoice& choice);

// NATS's say in the choice of the answering side (host/bridge/bridge_side.h).
// `choice` must outlive what is made of it.
plexa_bridge::BridgeRequest NatsBridgeRequest(BridgeChoice* choice);

// The answering side over NATS, otherwise `fallback`'s.
plexa_host::AnsweringSideMaker BridgeSideMaker(BridgeChoice* choice, plexa_host::AnsweringSideMaker fallback);

}  // namespace plexa_nats
