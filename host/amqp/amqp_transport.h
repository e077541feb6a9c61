// The bridge's AMQP 0.9.1 transport: requests published to a queue (or an
// exchange with the queue's name as routing key) with reply_to and
// correlation_id, the RPC convention; each reply lane has an exclusive,
// server-named reply queue on a connection of its own, read by the lane's
// thread. The requests go out on one more connection, shared by the senders
// under a lock (the library's connections are not shared between threads
// unguarded); a link thread of the transport reads what the broker sends on
// it (publisher confirms, a closed channel) and makes it again after a fault.
//
// The correlation_id is the request's id in decimal. A serve of ours names
// itself in app_id and marks a refusal with type "refused"; any other
// service that answers to reply_to with the correlation_id works (target).
//
// Faults: every connection makes itself again after a fault, up to
// max_reconnects attempts each (reconnect_wait_ms apart); the link counts as
// down while any of them is, and as lost when one has used its attempts up.
// A new reply queue replaces the old one, so requests still out when a
// reply connection fails come back as timed out; with publisher confirms, a
// request the broker refuses comes back refused.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/amqp/amqp_connection.h"
#include "host/bridge/broker_request_transport.h"

namespace plexa_amqp {

class CAmqpTransport final : public plexa_bridge::CBrokerRequestTransport {
public:
    explicit CAmqpTransport(const AmqpOptions& options);
    ~CAmqpTransport() override;

    bool Open(size_t lanes, plexa_bridge::RequestMode mode, plexa_bridge::ReplySink* sink,
              std::string* error) override;
    bool Publish(size_t lane, uint64_t id, const void* data, int32_t length) override;
    void StopReplies() override;
    void Close() override;
    const std::string& Destination() const override { return m_options.queue; }
    const char* DestinationKind() const override { return "queue"; }

private:
    struct Lane;
    struct Unconfirmed {
        uint64_t tag;
        size_t lane;
        uint64_t id;
    };
    bool OpenPublisher(std::string* error);
    bool OpenLane(Lane* lane, std::string* error);
    void LaneLoop(Lane* lane);
    void LinkLoop();
    void ReadPublisherFrames();

    AmqpOptions m_options;

    // The publishing connection and what rides on it, under m_outMutex.
    std::mutex m_outMutex;
    CAmqpConnection m_out;
    bool m_outBroken = false;
    uint64_t m_nextTag = 0;
    std::deque<Unconfirmed> m_unconfirmed;

    std::vector<std::unique_ptr<Lane>> m_lanes;
    std::thread m_linkThread;
};

}  // namespace plexa_amqp
