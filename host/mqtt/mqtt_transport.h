// The bridge's MQTT 5 transport: requests published on a topic with a
// response topic and correlation data, the request/response convention of
// MQTT 5. Each reply lane is a connection of its own (libmosquitto), driven
// by the lane's thread: it subscribes to the lane's response topic, its
// requests go out on it (the senders publish, the lane's thread writes) and
// its replies come in on it.
//
// The correlation data is the request's id, 8 bytes little-endian. A serve
// of ours names itself in a user property ("plexa-serve" = name, or
// "plexa-refused" = name for a refusal); any other service that answers to
// the response topic with the correlation data works (target).
//
// At QoS 1 the broker acknowledges every request: one it refuses (a reason
// code of 0x80 or above) comes back refused, and one nobody subscribed to
// is counted as such (the request's time-out answers it).
//
// Faults: a lane whose connection fails connects again, up to
// max_reconnects attempts (reconnect_wait_ms apart), and subscribes again;
// the link counts as down while any lane is, and as lost when one has used
// its attempts up. Requests still out then come back as timed out.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/bridge/broker_request_transport.h"
#include "host/mqtt/mqtt_client.h"

namespace plexa_mqtt {

// A topic requests may be published on: not empty, no wildcard.
bool CheckPublishTopic(const std::string& topic, std::string* error);

// A text of 16 hex digits that no other process is likely to have made,
// for client ids and response topics.
std::string UniqueToken();

class CMqttTransport final : public plexa_bridge::CBrokerRequestTransport {
public:
    explicit CMqttTransport(const MqttOptions& options);
    ~CMqttTransport() override;

    bool Open(size_t lanes, plexa_bridge::RequestMode mode, plexa_bridge::ReplySink* sink,
              std::string* error) override;
    bool Publish(size_t lane, uint64_t id, const void* data, int32_t length) override;
    void StopReplies() override;
    void Close() override;
    const std::string& Destination() const override { return m_options.topic; }
    const char* DestinationKind() const override { return "topic"; }

private:
    struct Lane;
    bool OpenLane(Lane* lane, std::string* error);
    void LaneLoop(Lane* lane);
    void HandleReply(Lane* lane, const mosquitto_message* message, const mqtt5__property* properties);
    void HandlePublished(Lane* lane, int mid, int reason);

    MqttOptions m_options;
    std::string m_token;  // this bridge's part of client ids and response topics
    plexa_bridge::RequestMode m_mode = plexa_bridge::RequestMode::kServe;

    std::vector<std::unique_ptr<Lane>> m_lanes;
};

}  // namespace plexa_mqtt
