// A connection for the conductor's and the agents' few messages: one
// subscription read on the caller's own thread (no thread of the library's
// per subscription), publishes and requests. Open, Close and Next on one
// thread.
#pragma once

#include <cstddef>
#include <string>

#include "host/nats/nats_connection.h"

struct __natsSubscription;

namespace plexa_nats {

struct ControlMessage {
    std::string subject;
    std::string reply;
    std::string data;
};

class ControlLink {
public:
    ControlLink() = default;
    ~ControlLink() { Close(); }
    ControlLink(const ControlLink&) = delete;
    ControlLink& operator=(const ControlLink&) = delete;

    // false with *error (without credentials).
    bool Open(const ConnectionOptions& options, std::string* error);
    // The one subscription: a subject subscribed before is left.
    bool Subscribe(const std::string& subject, std::string* error);
    // The next message on the subscription, waiting at most `ms`; false when none came.
    bool Next(int ms, ControlMessage* message);
    bool Publish(const std::string& subject, const std::string& data);
    // A request and its reply within `ms`; false with *error when none came.
    bool Request(const std::string& subject, const std::string& data, int ms, std::string* reply,
                 std::string* error);
    // Waits until what was published has reached the server (at most `ms`).
    bool Flush(int ms);
    // The most bytes one message may carry on this server.
    size_t MaxPayload() const;
    bool Lost() const { return m_connection.Lost(); }
    // Whether the link is up now, and how often it went down so far.
    bool Connected() const { return m_connection.Connected(); }
    uint64_t Disconnects() const { return m_connection.Link().disconnects; }
    void Close();

private:
    CConnection m_connection;
    __natsSubscription* m_subscription = nullptr;
};

}  // namespace plexa_nats
