// serve over AMQP 0.9.1: every worker consumes the request queue on a
// connection of its own (the serves of one queue share its requests, as
// competing consumers) and answers each request to its reply_to with its
// correlation_id, naming itself in app_id and marking a refusal with type
// "refused". With a prefetch each request is acknowledged once answered.
// A worker whose connection fails makes it again, up to max_reconnects
// attempts; the link counts as down while any worker's is.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/amqp/amqp_connection.h"
#include "host/bridge/link_state.h"
#include "host/bridge/serve_loop.h"

namespace plexa_amqp {

class CAmqpServeTransport final : public plexa_bridge::ServeTransport {
public:
    explicit CAmqpServeTransport(const AmqpOptions& options);
    ~CAmqpServeTransport() override;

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
    bool OpenWorker(Worker* worker, std::string* error);
    void WorkerDown(Worker* worker);
    bool Reconnect(Worker* worker);

    AmqpOptions m_options;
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

}  // namespace plexa_amqp
