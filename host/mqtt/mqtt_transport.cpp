#include "host/mqtt/mqtt_transport.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "host/bridge/redact.h"
#include "host/mqtt/mqtt_marks.h"

namespace plexa_mqtt {

namespace {

constexpr plexa_bridge::TransportNames kNames{"MQTT", "mqtt"};

// How long a lane's thread waits for its connection before it looks at the
// stop request again.
constexpr int kPollMs = 50;

// Message ids are 16 bits: one slot each.
constexpr size_t kMids = 65536;

// A property text the library copied for us, freed when it goes.
struct OwnedText {
    char* text = nullptr;
    ~OwnedText() { std::free(text); }
};

}  // namespace

bool CheckPublishTopic(const std::string& topic, std::string* error) {
    if (topic.empty()) {
        *error = "the MQTT topic is empty";
        return false;
    }
    if (topic.find_first_of("+#") != std::string::npos) {
        *error = "the MQTT topic " + topic + " holds a wildcard ('+' or '#'): requests need one topic";
        return false;
    }
    return true;
}

std::string UniqueToken() {
    std::random_device random;
    char text[20];
    std::snprintf(text, sizeof text, "%08x%08x", random(), random());
    return text;
}

struct CMqttTransport::Lane final : MqttHandler {
    CMqttTransport* owner = nullptr;
    size_t index = 0;
    CMqttClient client;  // driven by the lane's thread once it runs; published on by any
    std::string clientId;
    std::string responseTopic;
    std::thread thread;
    // QoS 1: the request of each message id in flight, so that the broker's
    // acknowledgement finds it. Under midMutex, which Publish holds across
    // the publish so that the acknowledgement cannot come first.
    std::mutex midMutex;
    std::vector<uint64_t> idOfMid;

    void OnMessage(const mosquitto_message* message, const mqtt5__property* properties) override {
        owner->HandleReply(this, message, properties);
    }
    void OnPublished(int mid, int reason) override { owner->HandlePublished(this, mid, reason); }
};

CMqttTransport::CMqttTransport(const MqttOptions& options)
    : CBrokerRequestTransport(kNames, plexa_bridge::RedactCredentials(EffectiveMqttUrl(options.url))),
      m_options(options),
      m_token(UniqueToken()) {}

CMqttTransport::~CMqttTransport() {
    StopReplies();
    Close();
}

bool CMqttTransport::Open(size_t lanes, plexa_bridge::RequestMode mode, plexa_bridge::ReplySink* sink,
                          std::string* error) {
    if (!CheckPublishTopic(m_options.topic, error)) return false;
    if (m_options.qos < 0 || m_options.qos > 1) {
        *error = "the MQTT QoS must be 0 or 1";
        return false;
    }
    m_mode = mode;
    m_sink = sink;
    m_parts.SetCount(static_cast<int>(lanes));
    for (size_t i = 0; i < lanes; ++i) {
        auto lane = std::make_unique<Lane>();
        lane->owner = this;
        lane->index = i;
        lane->clientId = "plexa-" + m_token + "-" + std::to_string(i);
        lane->responseTopic = "plexa/replies/" + m_token + "/" + std::to_string(i);
        if (m_options.qos > 0) lane->idOfMid.assign(kMids, 0);
        Lane* l = lane.get();
        m_lanes.push_back(std::move(lane));
        if (!OpenLane(l, error)) return false;
    }
    for (auto& lane : m_lanes) {
        Lane* l = lane.get();
        l->thread = std::thread([this, l] { LaneLoop(l); });
    }
    return true;
}

bool CMqttTransport::OpenLane(Lane* lane, std::string* error) {
    if (!lane->client.Open(m_options, lane->clientId, lane, true, error) ||
        !lane->client.Subscribe(lane->responseTopic, m_options.qos, error)) {
        lane->client.Close();
        return false;
    }
    PartUp();
    return true;
}

bool CMqttTransport::Publish(size_t laneIndex, uint64_t id, const void* data, int32_t length) {
    Lane* lane = m_lanes[laneIndex].get();
    unsigned char correlation[kCorrelationBytes];
    PutCorrelation(correlation, id);
    mosquitto_property* props = nullptr;
    bool ok = mosquitto_property_add_string(&props, MQTT_PROP_RESPONSE_TOPIC, lane->responseTopic.c_str()) ==
                  MOSQ_ERR_SUCCESS &&
              mosquitto_property_add_binary(&props, MQTT_PROP_CORRELATION_DATA, correlation,
                                            kCorrelationBytes) == MOSQ_ERR_SUCCESS;
    if (ok && m_options.qos == 0) {
        ok = mosquitto_publish_v5(lane->client.Get(), nullptr, m_options.topic.c_str(), length, data, 0,
                                  false, props) == MOSQ_ERR_SUCCESS;
    } else if (ok) {
        std::lock_guard<std::mutex> lock(lane->midMutex);
        int mid = 0;
        ok = mosquitto_publish_v5(lane->client.Get(), &mid, m_options.topic.c_str(), length, data, 1, false,
                                  props) == MOSQ_ERR_SUCCESS;
        if (ok) lane->idOfMid[static_cast<uint16_t>(mid)] = id;
    }
    mosquitto_property_free_all(&props);
    return ok;
}

void CMqttTransport::HandlePublished(Lane* lane, int mid, int reason) {
    if (reason == MQTT_RC_SUCCESS || lane->idOfMid.empty()) return;
    if (reason == MQTT_RC_NO_MATCHING_SUBSCRIBERS) {
        m_sink->OnNoResponders();
        return;
    }
    if (reason < 0x80) return;
    uint64_t id;
    {
        std::lock_guard<std::mutex> lock(lane->midMutex);
        id = lane->idOfMid[static_cast<uint16_t>(mid)];
    }
    m_sink->OnRefusedByBroker(lane->index, id);
}

void CMqttTransport::HandleReply(Lane* lane, const mosquitto_message* message,
                                 const mqtt5__property* properties) {
    void* correlation = nullptr;
    uint16_t correlationLength = 0;
    plexa_bridge::Reply reply;
    const bool read = mosquitto_property_read_binary(properties, MQTT_PROP_CORRELATION_DATA, &correlation,
                                                     &correlationLength, false) != nullptr &&
                      ReadCorrelation(correlation, correlationLength, &reply.id);
    std::free(correlation);
    if (!read) {
        m_sink->OnMalformed();
        return;
    }
    reply.data = static_cast<const char*>(message->payload);
    reply.length = message->payloadlen;
    OwnedText key, value;
    if (m_mode == plexa_bridge::RequestMode::kServe &&
        mosquitto_property_read_string_pair(properties, MQTT_PROP_USER_PROPERTY, &key.text, &value.text,
                                            false) != nullptr &&
        value.text != nullptr && *value.text != '\0') {
        const bool refused = std::strcmp(key.text, kRefusedProperty) == 0;
        if (refused || std::strcmp(key.text, kServeProperty) == 0) {
            reply.host = value.text;
            reply.host_length = std::strlen(value.text);
            reply.refused = refused;
        }
    }
    m_sink->OnReply(lane->index, reply);
}

void CMqttTransport::LaneLoop(Lane* lane) {
    while (!Stopping()) {
        if (lane->client.Drive(kPollMs)) continue;
        if (Stopping()) break;
        // The broker went, or the link died: connected and subscribed again.
        PartDown();
        int32_t attempts = 0;
        std::string error;
        bool back = false;
        while (!back && NextAttempt(&attempts, m_options.max_reconnects, m_options.reconnect_wait_ms))
            back = lane->client.Reconnect(&error) &&
                   lane->client.Subscribe(lane->responseTopic, m_options.qos, &error);
        if (!back) break;
        PartUp();
    }
}

void CMqttTransport::StopReplies() {
    RaiseStop();
    for (auto& lane : m_lanes) {
        if (lane->thread.joinable()) lane->thread.join();
    }
}

void CMqttTransport::Close() {
    m_parts.State().Shut();
    for (auto& lane : m_lanes) lane->client.Close();
}

}  // namespace plexa_mqtt
