// `serve` over any bus: one answering loop per worker, with the one fault
// policy of the answering side (host/answer/answer_faults.h), over a serve
// transport that takes the requests and sends the answers.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/answer/answer_faults.h"
#include "host/answer/answer_service.h"
#include "host/bridge/link_figures.h"
#include "host/bridge/request_transport.h"
#include "host/bridge/serve_counts.h"

namespace plexa_bridge {

// One request as a serve transport took it; valid until Done.
struct ServeRequest {
    const char* data = nullptr;  // the request's serialised form
    int32_t length = 0;
    bool has_reply_address = false;
    void* handle = nullptr;  // the transport's own
};

// How a serve over one bus names what it answers, in the bus's own words.
struct ServeDescription {
    // The summary's lines from "server" to the one before "workers".
    std::vector<std::pair<std::string, std::string>> lines;
    // The JSON summary's members after "format" and "role", up to "workers"; texts.
    std::vector<std::pair<std::string, std::string>> members;
    // The start line's "answering ...": what, on which server.
    std::string answering;
    // The summary's label for requests that name no reply address.
    std::string no_reply_label = "no reply address";
};

// A bus as serve sees it: `workers` request streams sharing the requests
// with the other serves, each read by one worker thread.
class ServeTransport {
public:
    virtual ~ServeTransport() = default;
    // Connects and starts taking requests, every answer to name `name`;
    // false with *error (never holding credentials).
    virtual bool Open(int32_t workers, const std::string& name, std::string* error) = 0;
    // Worker `worker`'s next request, waiting up to `pollMs`: 1 one came,
    // 0 none yet, -1 the worker can take no more (closed for good).
    virtual int Next(int32_t worker, ServeRequest* out, int32_t pollMs) = 0;
    // Requests waiting for `worker`, or -1 when the bus cannot tell.
    virtual int32_t Pending(int32_t /*worker*/) { return -1; }
    // Sends `data` back to the request's reply address, naming the serve
    // and marked refused when `refused`; whether it went out. `data` is the
    // request's own (request.data) when it is echoed as it came.
    virtual bool Answer(int32_t worker, const ServeRequest& request, const void* data, int32_t length,
                        bool refused) = 0;
    // The request is done with (acknowledged where the bus asks for it).
    virtual void Done(int32_t worker, ServeRequest* request) = 0;
    // Ends the request streams, sends what is still buffered, closes.
    virtual void Close() = 0;
    virtual bool Lost() const = 0;
    virtual LinkFigures Link() const = 0;
    virtual const TransportNames& Names() const = 0;
    virtual const std::string& DisplayUrl() const = 0;
    // What is answered and where, for a serve named `name`.
    virtual ServeDescription Describe(const std::string& name) const = 0;
    // The serve's name when none is given: "<host name>-<process id>".
    virtual std::string DefaultName() const;
    // A few times a second, on the thread that runs the serve: what the
    // transport keeps of its link beside the requests (NATS: when one was
    // last heard).
    virtual void Tick() {}
};

struct ServeSettings {
    int32_t workers = 1;
    std::string json_file;  // also write the summary as JSON here
    double duration_s = 0;  // 0: until SIGINT or SIGTERM
    // The name every answer carries back, so the generators break their
    // figures down by serve. Empty: "<host name>-<process id>".
    std::string name;
    // Requests waiting for a worker above which further ones are answered as
    // refused at once (where the bus tells how many wait). 0: no limit.
    int32_t max_pending = 0;
    plexa_host::AnswerOptions answer;
    FILE* notices = nullptr;
};

// The answering loops. Start and Stop on one thread; Counts from any.
class CServeLoop {
public:
    explicit CServeLoop(std::unique_ptr<ServeTransport> transport);
    ~CServeLoop();

    bool Start(const ServeSettings& settings, std::string* error);
    // Ends the workers and closes the transport. Idempotent.
    void Stop();
    ServeCounts Counts() const;
    ServeTransport& Transport() { return *m_transport; }
    const ServeTransport& Transport() const { return *m_transport; }
    const std::string& Name() const { return m_name; }

private:
    struct Worker;
    void WorkerLoop(Worker* worker);

    std::unique_ptr<ServeTransport> m_transport;
    ServeSettings m_settings;
    std::string m_name;
    std::unique_ptr<plexa_host::CAnswerFaults> m_faults;
    std::vector<std::unique_ptr<Worker>> m_workers;
    std::atomic<bool> m_stop{false};
};

// `plexa-host serve`: runs until SIGINT or SIGTERM (or the duration),
// prints the summary and writes it as JSON when asked. Call it on the main
// thread before any other thread is started. `afterStop` runs once the
// transport is closed (its client library's own threads ended, say). The
// exit status: 0 stopped as asked, 3 no connection at the start, 4 the
// JSON not written, 5 the connection closed for good.
int RunServeLoop(std::unique_ptr<ServeTransport> transport, const ServeSettings& settings,
                 const std::function<void()>& afterStop = {});

}  // namespace plexa_bridge
