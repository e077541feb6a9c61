#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/run/answering_side.h"

namespace pugi {
class xml_node;
}

class IMessageFactory;

namespace plexa_bridge {

class CRequestBridge;

// One transport's say in the choice of the answering side: whether the
// command line or the chain file asks for a bridge over it, and how to make
// that bridge.
struct BridgeRequest {
    const char* label = "";  // "NATS"
    // Reads the chain file's <bridge> element, given the document's root
    // element; false with *error for a malformed one.
    std::function<bool(const pugi::xml_node& chain, std::string* error)> read_chain;
    // After read_chain: whether the run goes through this transport.
    std::function<bool()> requested;
    // Connects; null with *error (never holding credentials) when that fails.
    std::function<CRequestBridge*(IMessageFactory* factory, std::string* error)> make;
    // After the bridge is gone (the client library's own threads ended, say).
    std::function<void()> after_release;
    // Set when make failed: the run ends with plexa_host::kExitSideLost.
    bool* connect_failed = nullptr;
};

// The answering side for plexa-host's load test: the bridge over the
// transport that the command line or the chain file asks for, otherwise
// whatever `fallback` makes (our in-process answering service). Two
// transports asked for at once are refused.
//
// In the summary the bridge's side reports the real answers only (timed-out
// ones apart), and the latency figures and histogram are the requests'
// round trips through the bus: the factory's message lifetimes would mix the
// request messages, ended when published, with the answers made here. The
// latency kind and the summary's member are named by the transport
// ("NATS round trip", "nats").
plexa_host::AnsweringSideMaker BridgeSideMaker(std::vector<BridgeRequest> requests,
                                               plexa_host::AnsweringSideMaker fallback);

}  // namespace plexa_bridge
