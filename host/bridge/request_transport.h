// The seam under the bridge: what the bridge asks of a message bus (NATS,
// AMQP 0.9.1, MQTT 5) to carry its requests to the answering side and their
// replies back. The bridge keeps everything else: the outstanding requests,
// time-outs, figures, pacing and the summary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/bridge/link_figures.h"

namespace plexa_bridge {

// How a transport names itself to the user.
struct TransportNames {
    const char* label;  // in notices and summary lines: "NATS"
    const char* key;    // the summary's JSON member and the option: "nats"
};

// One reply, as the transport read it; valid during OnReply only.
struct Reply {
    uint64_t id = 0;             // the request's id, as Publish was given it
    const char* data = nullptr;  // serve: the answer's serialised form; a target: its reply
    int32_t length = 0;
    const char* host = nullptr;  // the serve that answered, when it names itself
    size_t host_length = 0;
    bool refused = false;  // the serve answered the request as refused
};

enum class LinkEvent { kDisconnected, kReconnected, kLost };

// The bridge's side of the seam. Every call comes on a thread of the
// transport's (a reply lane's, its library's), never after StopReplies has
// returned (replies) or after Close has returned (link events).
class ReplySink {
public:
    // A reply for the lane's requests.
    virtual void OnReply(size_t lane, const Reply& reply) = 0;
    // The broker would not take the request (AMQP: a negative publisher
    // confirm): it comes back marked refused, as a serve's refusal does.
    virtual void OnRefusedByBroker(size_t lane, uint64_t id) = 0;
    // A reply that could not be read (no id, a foreign address).
    virtual void OnMalformed() = 0;
    // The server's notice that nobody serves the destination (NATS).
    virtual void OnNoResponders() = 0;
    virtual void OnLinkEvent(LinkEvent event) = 0;

protected:
    ~ReplySink() = default;
};

// What a request carries besides its id: the bridge answering a serve of
// ours sends the request's serialised form and reads the answer's from the
// reply; towards the user's own service (target) it sends the request's body
// and takes whatever comes back as the answer.
enum class RequestMode { kServe, kTarget };

// A bus link that carries requests and their replies. Open and Close on the
// owner's thread; Publish on any thread, several at a time.
class RequestTransport {
public:
    virtual ~RequestTransport() = default;

    // Connects and opens `lanes` reply addresses, each read by a thread of
    // the transport's that hands its replies to `sink`. false with *error
    // (never holding credentials).
    virtual bool Open(size_t lanes, RequestMode mode, ReplySink* sink, std::string* error) = 0;
    // Sends one request whose reply is to come on `lane`, carrying `id` so
    // that the reply names it. false: not sent (the link failed meanwhile).
    virtual bool Publish(size_t lane, uint64_t id, const void* data, int32_t length) = 0;
    // Whether a publish can be carried now; any thread, cheap.
    virtual bool Connected() const = 0;
    // Whether the link closed for good (the reconnects used up).
    virtual bool Lost() const = 0;
    virtual LinkFigures Link() const = 0;
    // Ends the reply threads: no OnReply once it returns. Idempotent.
    virtual void StopReplies() = 0;
    // Closes the link. Idempotent.
    virtual void Close() = 0;

    virtual const TransportNames& Names() const = 0;
    // The server or broker, credentials removed.
    virtual const std::string& DisplayUrl() const = 0;
    // Where the requests go ("plexa.requests"), and what that is in the
    // transport's own words ("subject", "queue", "topic").
    virtual const std::string& Destination() const = 0;
    virtual const char* DestinationKind() const = 0;
};

}  // namespace plexa_bridge
