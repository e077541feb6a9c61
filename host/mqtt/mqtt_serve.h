// serve over MQTT 5: every worker subscribes on a connection of its own,
// in a shared subscription ($share/<group>/<topic>) so that the serves and
// workers of one group share the requests, and answers each request on its
// response topic with its correlation data, naming itself in a user
// property ("plexa-serve", or "plexa-refused" for a refusal). A worker whose
// connection fails connects and subscribes again, up to max_reconnects
// attempts; the link counts as down while any worker's is.
//
// At QoS 1 the library acknowledges a request as it reads it: a request
// read and not yet answered is lost with the serve.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/bridge/link_state.h"
#include "host/bridge/serve_loop.h"
#include "host/mqtt/mqtt_client.h"

namespace plexa_mqtt {

class CMqttServeTransport final : public plexa_bridge::ServeTransport {
public:
    explicit CMqttServeTransport(const MqttOptions& options);
    ~CMqttServeTransport() override;

    bool Open(int32_t workers, const std::string& name, std::string* error) override;
    int Next(int32_t worker, plexa_bridge::ServeRequest* out, int32_t pollMs) override;
    int32_t Pending(int32_t worker) override;
    bool Answer(int32_t worker, const plexa_bridge::ServeRequest& request, const void* data, int32_t length,
                bool refused) override;
    void Done(int32_t worker, plexa_bridge::ServeRequest* request) override;
    void Close() override;
    bool Lost() const override { return m_link.IsLost(); }
    plexa_bridge::LinkFigures Link() const override { return m_link.Figures(); }
    const plexa_bridge::TransportNames& Names() const override;
    const std::string& DisplayUrl() const override { return m_displayUrl; }
    plexa_bridge::ServeDescription Describe(const std::string& name) const override;

private:
    struct Worker;
    bool OpenWorker(Worker* worker, bool reconnect, std::string* error);
    void WorkerDown(Worker* worker);
    bool Reconnect(Worker* worker);
    std::string Subscription() const;

    MqttOptions m_options;
    std::string m_displayUrl;
    std::string m_name;
    plexa_bridge::CLinkState m_link;
    std::mutex m_partsMutex;
    int m_partsUp = 0;  // under m_partsMutex
    int m_total = 0;
    bool m_everUp = false;
    FILE* m_notices = stderr;
    std::vector<std::unique_ptr<Worker>> m_workers;
};

}  // namespace plexa_mqtt
