// serve over NATS: each worker reads a subscription of its own to the
// subject, in a queue group shared with the other serves, and answers on the
// request's reply subject with its name appended ("<reply>.<name>", and
// ".refused" after it for a refusal). A request of the bridge's comes behind
// a head (request_frame.h) that goes back in front of its answer; any other
// request is the message alone, and so is its answer. The client library
// reconnects by itself.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/bridge/serve_loop.h"
#include "host/nats/nats_connection.h"

struct __natsSubscription;
struct __natsMsg;

namespace plexa_nats {

struct ServeOptions;

class CNatsServeTransport final : public plexa_bridge::ServeTransport {
public:
    explicit CNatsServeTransport(const ServeOptions& options);
    ~CNatsServeTransport() override;

    bool Open(int32_t workers, const std::string& name, std::string* error) override;
    int Next(int32_t worker, plexa_bridge::ServeRequest* out, int32_t pollMs) override;
    int32_t Pending(int32_t worker) override;
    // `data` may be the request's own bytes (request.data): they go back as
    // they came, head and all; any other answer goes behind the request's head.
    bool Answer(int32_t worker, const plexa_bridge::ServeRequest& request, const void* data, int32_t length,
                bool refused) override;
    void Done(int32_t worker, plexa_bridge::ServeRequest* request) override;
    // Sends the replies already published, then unsubscribes and closes;
    // requests not yet read are left to the other members of the queue group.
    void Close() override;
    bool Lost() const override { return m_connection.Lost(); }
    LinkFigures Link() const override { return m_connection.Link(); }
    const plexa_bridge::TransportNames& Names() const override;
    const std::string& DisplayUrl() const override { return m_displayUrl; }
    plexa_bridge::ServeDescription Describe(const std::string& name) const override;
    std::string DefaultName() const override;
    // Tells the connection whether a request came since the last call, so
    // that an outage found by the pings counts from the last request heard.
    void Tick() override;

private:
    struct Worker;
    void Notice(const char* what);
    static void OnDisconnected(void* closure);
    static void OnReconnected(void* closure);
    static void OnLost(void* closure);

    ConnectionOptions m_connectionOptions;
    std::string m_subject;
    std::string m_queue;
    FILE* m_notices;
    std::string m_displayUrl;
    std::string m_name;
    ConnectionEvents m_events;
    CConnection m_connection;
    std::vector<std::unique_ptr<Worker>> m_workers;
};

}  // namespace plexa_nats
