// The bridge's NATS transport: requests published on a subject with a reply
// subject of the bridge's, the replies read from one wildcard subscription
// per reply lane.
//
// Towards serve every request of a lane names the same reply subject and the
// request's id travels in a head in front of the payload (request_frame.h),
// which serve sends back: the server then finds every reply's subscriber in
// its subject cache. Towards the user's own service (target) nothing in the
// payload is ours, so each request gets a reply subject of its own,
// "<lane prefix>t.<id>", under the lane's wildcard subscription; any service
// that answers with msg.respond (to the reply subject) works.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/bridge/request_transport.h"
#include "host/nats/nats_connection.h"

struct __natsSubscription;
struct __natsMsg;

namespace plexa_nats {

class CNatsTransport final : public plexa_bridge::RequestTransport {
public:
    CNatsTransport(const ConnectionOptions& connection, const std::string& subject);
    ~CNatsTransport() override;

    bool Open(size_t lanes, plexa_bridge::RequestMode mode, plexa_bridge::ReplySink* sink,
              std::string* error) override;
    bool Publish(size_t lane, uint64_t id, const void* data, int32_t length) override;
    bool Connected() const override { return m_connection.Connected(); }
    bool Lost() const override { return m_connection.Lost(); }
    LinkFigures Link() const override { return m_connection.Link(); }
    void StopReplies() override;
    void Close() override;
    const plexa_bridge::TransportNames& Names() const override;
    const std::string& DisplayUrl() const override { return m_displayUrl; }
    const std::string& Destination() const override { return m_subject; }
    const char* DestinationKind() const override { return "subject"; }

private:
    struct Lane;
    void ReplyLoop(Lane* lane);
    void HandleReply(Lane* lane, __natsMsg* msg);
    static void OnDisconnected(void* closure);
    static void OnReconnected(void* closure);
    static void OnLost(void* closure);

    ConnectionOptions m_options;
    std::string m_subject;
    std::string m_displayUrl;
    plexa_bridge::RequestMode m_mode = plexa_bridge::RequestMode::kServe;
    plexa_bridge::ReplySink* m_sink = nullptr;
    ConnectionEvents m_events;
    CConnection m_connection;
    std::vector<std::unique_ptr<Lane>> m_lanes;
    std::atomic<bool> m_readerStop{false};  // the reply threads end
};

}  // namespace plexa_nats
