#include "host/mqtt/mqtt_serve.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <cstdlib>
#include <deque>

#include "host/bridge/redact.h"
#include "host/mqtt/mqtt_marks.h"
#include "host/mqtt/mqtt_transport.h"

namespace plexa_mqtt {

namespace {
constexpr plexa_bridge::TransportNames kNames{"MQTT", "mqtt"};
}  // namespace

// Each worker's connection, driven by the worker's thread alone: its
// callbacks copy each request into a slot of its own, kept until Done.
struct CMqttServeTransport::Worker final : MqttHandler {
    struct Request {
        std::vector<char> payload;
        std::string responseTopic;  // empty: none given
        std::vector<unsigned char> correlation;
        bool hasCorrelation = false;
    };

    CMqttClient client;
    std::string clientId;
    bool up = false;
    int32_t attempts = 0;
    std::deque<std::unique_ptr<Request>> queue;   // read, not yet handed out
    std::vector<std::unique_ptr<Request>> spare;  // slots to use again
    std::unique_ptr<Request> current;             // handed out, until Done

    void OnMessage(const mosquitto_message* message, const mqtt5__property* properties) override {
        std::unique_ptr<Request> r;
        if (!spare.empty()) {
            r = std::move(spare.back());
            spare.pop_back();
        } else {
            r = std::make_unique<Request>();
        }
        const auto* bytes = static_cast<const char*>(message->payload);
        r->payload.assign(bytes, bytes + (message->payloadlen > 0 ? message->payloadlen : 0));
        char* topic = nullptr;
        r->responseTopic.clear();
        if (mosquitto_property_read_string(properties, MQTT_PROP_RESPONSE_TOPIC, &topic, false) != nullptr &&
            topic != nullptr)
            r->responseTopic = topic;
        std::free(topic);
        void* correlation = nullptr;
        uint16_t length = 0;
        r->hasCorrelation = mosquitto_property_read_binary(properties, MQTT_PROP_CORRELATION_DATA,
                                                           &correlation, &length, false) != nullptr;
        const auto* c = static_cast<const unsigned char*>(correlation);
        r->correlation.assign(c, c + (r->hasCorrelation ? length : 0));
        std::free(correlation);
        queue.push_back(std::move(r));
    }
    void Recycle() {
        while (!queue.empty()) {
            spare.push_back(std::move(queue.front()));
            queue.pop_front();
        }
        if (current) spare.push_back(std::move(current));
    }
};

CMqttServeTransport::CMqttServeTransport(const MqttOptions& options)
    : CBrokerServeTransport(kNames, plexa_bridge::RedactCredentials(EffectiveMqttUrl(options.url))),
      m_options(options) {}

CMqttServeTransport::~CMqttServeTransport() { Close(); }

std::string CMqttServeTransport::Subscription() const {
    return m_options.group.empty() ? m_options.topic : "$share/" + m_options.group + "/" + m_options.topic;
}

plexa_bridge::ServeDescription CMqttServeTransport::Describe(const std::string& name) const {
    const std::string source =
        "topic " + m_options.topic +
        (m_options.group.empty() ? " (no shared group)" : " (shared group " + m_options.group + ")") +
        ", QoS " + std::to_string(m_options.qos);
    return DescribeSource(name, source);
}

bool CMqttServeTransport::Open(int32_t workers, const std::string& name, std::string* error) {
    if (m_options.topic.empty()) {
        *error = "serve needs a topic";
        return false;
    }
    if (m_options.qos < 0 || m_options.qos > 1) {
        *error = "the MQTT QoS must be 0 or 1";
        return false;
    }
    if (m_options.group.find_first_of("/+#") != std::string::npos) {
        *error = "the shared group " + m_options.group + " may hold no '/', '+' or '#'";
        return false;
    }
    m_name = name;
    m_parts.SetCount(workers);
    const std::string token = UniqueToken();
    for (int32_t i = 0; i < workers; ++i) {
        auto worker = std::make_unique<Worker>();
        worker->clientId = "plexa-serve-" + token + "-" + std::to_string(i);
        Worker* w = worker.get();
        m_workers.push_back(std::move(worker));
        if (!OpenWorker(w, false, error)) return false;
    }
    return true;
}

bool CMqttServeTransport::OpenWorker(Worker* w, bool reconnect, std::string* error) {
    const bool connected =
        reconnect ? w->client.Reconnect(error) : w->client.Open(m_options, w->clientId, w, false, error);
    if (!connected || !w->client.Subscribe(Subscription(), m_options.qos, error)) return false;
    w->up = true;
    w->attempts = 0;
    m_parts.PartUp();
    return true;
}

void CMqttServeTransport::WorkerDown(Worker* w) {
    w->Recycle();
    if (!w->up) return;
    w->up = false;
    m_parts.PartDown();
}

// One attempt, reconnect_wait_ms after the last; false while still down.
bool CMqttServeTransport::Reconnect(Worker* w) {
    if (!TakeReconnectAttempt(&w->attempts, m_options.max_reconnects, m_options.reconnect_wait_ms))
        return false;
    std::string error;
    return OpenWorker(w, true, &error);
}

int CMqttServeTransport::Next(int32_t index, plexa_bridge::ServeRequest* out, int32_t pollMs) {
    Worker* w = m_workers[static_cast<size_t>(index)].get();
    if (!w->up) {
        if (Lost()) return -1;
        Reconnect(w);
        return 0;
    }
    if (w->queue.empty() && !w->client.Drive(pollMs)) {
        WorkerDown(w);
        return 0;
    }
    if (w->queue.empty()) return 0;
    w->current = std::move(w->queue.front());
    w->queue.pop_front();
    out->data = w->current->payload.data();
    out->length = static_cast<int32_t>(w->current->payload.size());
    out->has_reply_address = !w->current->responseTopic.empty();
    out->handle = w->current.get();
    return 1;
}

bool CMqttServeTransport::Answer(int32_t index, const plexa_bridge::ServeRequest&, const void* data,
                                 int32_t length, bool refused) {
    Worker* w = m_workers[static_cast<size_t>(index)].get();
    if (!w->up || !w->current) return false;
    const Worker::Request& r = *w->current;
    mosquitto_property* props = nullptr;
    bool ok = mosquitto_property_add_string_pair(&props, MQTT_PROP_USER_PROPERTY,
                                                 refused ? kRefusedProperty : kServeProperty,
                                                 m_name.c_str()) == MOSQ_ERR_SUCCESS;
    if (ok && r.hasCorrelation)
        ok = mosquitto_property_add_binary(&props, MQTT_PROP_CORRELATION_DATA, r.correlation.data(),
                                           static_cast<uint16_t>(r.correlation.size())) == MOSQ_ERR_SUCCESS;
    if (ok)
        ok = mosquitto_publish_v5(w->client.Get(), nullptr, r.responseTopic.c_str(), length, data,
                                  m_options.qos, false, props) == MOSQ_ERR_SUCCESS;
    mosquitto_property_free_all(&props);
    return ok;
}

void CMqttServeTransport::Done(int32_t index, plexa_bridge::ServeRequest*) {
    Worker* w = m_workers[static_cast<size_t>(index)].get();
    if (w->current) w->spare.push_back(std::move(w->current));
}

void CMqttServeTransport::Close() {
    m_parts.State().Shut();
    for (auto& worker : m_workers) {
        worker->client.Close();
        worker->Recycle();
    }
}

}  // namespace plexa_mqtt
