// serve over AMQP 0.9.1: every worker consumes the request queue on a
// connection of its own (the serves of one queue share its requests, as
// competing consumers) and answers each request to its reply_to with its
// correlation_id, naming itself in app_id and marking a refusal with type
// "refused". With a prefetch each request is acknowledged once answered.
// A worker whose connection fails makes it again, up to max_reconnects
// attempts; the link counts as down while any worker's is. The broker does
// not say how many requests wait for one consumer.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/amqp/amqp_connection.h"
#include "host/bridge/broker_serve_transport.h"

namespace plexa_amqp {

class CAmqpServeTransport final : public plexa_bridge::CBrokerServeTransport {
public:
    explicit CAmqpServeTransport(const AmqpOptions& options);
    ~CAmqpServeTransport() override;

    bool Open(int32_t workers, const std::string& name, std::string* error) override;
    int Next(int32_t worker, plexa_bridge::ServeRequest* out, int32_t pollMs) override;
    bool Answer(int32_t worker, const plexa_bridge::ServeRequest& request, const void* data, int32_t length,
                bool refused) override;
    void Done(int32_t worker, plexa_bridge::ServeRequest* request) override;
    void Close() override;
    plexa_bridge::ServeDescription Describe(const std::string& name) const override;

private:
    struct Worker;
    bool OpenWorker(Worker* worker, std::string* error);
    void WorkerDown(Worker* worker);
    bool Reconnect(Worker* worker);

    AmqpOptions m_options;
    std::string m_name;
    std::vector<std::unique_ptr<Worker>> m_workers;
};

}  // namespace plexa_amqp
