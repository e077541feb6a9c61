// serve over MQTT 5: every worker subscribes on a connection of its own,
// in a shared subscription ($share/<group>/<topic>) so that the serves and
// workers of one group share the requests, and answers each request on its
// response topic with its correlation data, naming itself in a user
// property ("plexa-serve", or "plexa-refused" for a refusal). A worker whose
// connection fails connects and subscribes again, up to max_reconnects
// attempts; the link counts as down while any worker's is.
//
// At QoS 1 the library acknowledges a request as it reads it: a request
// read and not yet answered is lost with the serve. The library reads a
// request when the last one is taken: those waiting stay with the broker,
// which does not say how many.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/bridge/broker_serve_transport.h"
#include "host/mqtt/mqtt_client.h"

namespace plexa_mqtt {

class CMqttServeTransport final : public plexa_bridge::CBrokerServeTransport {
public:
    explicit CMqttServeTransport(const MqttOptions& options);
    ~CMqttServeTransport() override;

    bool Open(int32_t workers, const std::string& name, std::string* error) override;
    int Next(int32_t worker, plexa_bridge::ServeRequest* out, int32_t pollMs) override;
    bool Answer(int32_t worker, const plexa_bridge::ServeRequest& request, const void* data, int32_t length,
                bool refused) override;
    void Done(int32_t worker, plexa_bridge::ServeRequest* request) override;
    void Close() override;
    plexa_bridge::ServeDescription Describe(const std::string& name) const override;

private:
    struct Worker;
    bool OpenWorker(Worker* worker, bool reconnect, std::string* error);
    void WorkerDown(Worker* worker);
    bool Reconnect(Worker* worker);
    std::string Subscription() const;

    MqttOptions m_options;
    std::string m_name;
    std::vector<std::unique_ptr<Worker>> m_workers;
};

}  // namespace plexa_mqtt
