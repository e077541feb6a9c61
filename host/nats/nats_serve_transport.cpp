#include "host/nats/nats_serve_transport.h"

#include <nats/nats.h>

#include <atomic>
#include <chrono>
#include <cstdio>

#include "host/nats/request_frame.h"
#include "host/nats/serve.h"

namespace plexa_nats {

namespace {
constexpr plexa_bridge::TransportNames kNames{"NATS", "nats"};
}  // namespace

// Each worker's subscription and the request it holds, the worker's thread's own.
struct CNatsServeTransport::Worker {
    natsSubscription* subscription = nullptr;
    natsMsg* message = nullptr;  // taken by Next, until Done
    size_t head = 0;             // the frame head's bytes in front of the request, or 0
    std::string subject;         // the reply subject with our name, built per reply
    std::vector<char> framed;    // a changed answer behind the request's head
    // A request came since Tick looked last; a line of its own, so the
    // worker's store each request meets no other thread's.
    alignas(64) std::atomic<bool> heard{false};
};

CNatsServeTransport::CNatsServeTransport(const ServeOptions& options)
    : m_connectionOptions(options.connection),
      m_subject(options.subject),
      m_queue(options.queue),
      m_notices(options.notices),
      m_displayUrl(RedactCredentials(EffectiveUrl(options.connection.url))) {
    m_events.disconnected = &CNatsServeTransport::OnDisconnected;
    m_events.reconnected = &CNatsServeTransport::OnReconnected;
    m_events.lost = &CNatsServeTransport::OnLost;
    m_events.closure = this;
}

CNatsServeTransport::~CNatsServeTransport() { Close(); }

const plexa_bridge::TransportNames& CNatsServeTransport::Names() const { return kNames; }

std::string CNatsServeTransport::DefaultName() const { return DefaultServeName(); }

plexa_bridge::ServeDescription CNatsServeTransport::Describe(const std::string& name) const {
    plexa_bridge::ServeDescription d;
    d.lines = {
        {"server", m_displayUrl},
        {"name", name},
        {"subject", m_subject + (m_queue.empty() ? " (no queue group)" : " (queue group " + m_queue + ")")}};
    // NATS's serve summary as it always was: no transport named.
    d.members = {{"server", m_displayUrl}, {"name", name}, {"subject", m_subject}, {"queue", m_queue}};
    d.answering = m_subject + " on " + m_displayUrl + (m_queue.empty() ? "" : " in queue group " + m_queue);
    d.no_reply_label = "no reply subject";
    return d;
}

void CNatsServeTransport::Notice(const char* what) {
    if (m_notices == nullptr) return;
    std::fprintf(m_notices, "[serve] %s %s\n", what, m_displayUrl.c_str());
    std::fflush(m_notices);
}
void CNatsServeTransport::OnDisconnected(void* closure) {
    static_cast<CNatsServeTransport*>(closure)->Notice("disconnected, reconnecting to");
}
void CNatsServeTransport::OnReconnected(void* closure) {
    static_cast<CNatsServeTransport*>(closure)->Notice("reconnected to");
}
void CNatsServeTransport::OnLost(void* closure) {
    static_cast<CNatsServeTransport*>(closure)->Notice("connection closed for good (reconnects used up):");
}

bool CNatsServeTransport::Open(int32_t workers, const std::string& name, std::string* error) {
    if (m_subject.empty()) {
        *error = "serve needs a subject";
        return false;
    }
    if (ServeNameToken(name) != name) {
        *error = "--name \"" + name + "\" may not hold '.', '*', '>', blanks or control characters";
        return false;
    }
    m_name = name;
    if (!m_connection.Open(m_connectionOptions, m_events, error)) return false;
    for (int32_t i = 0; i < workers; ++i) {
        auto worker = std::make_unique<Worker>();
        natsStatus s =
            m_queue.empty()
                ? natsConnection_SubscribeSync(&worker->subscription, m_connection.Get(), m_subject.c_str())
                : natsConnection_QueueSubscribeSync(&worker->subscription, m_connection.Get(),
                                                    m_subject.c_str(), m_queue.c_str());
        if (s != NATS_OK) {
            *error = "cannot subscribe to " + m_subject + ": " + natsStatus_GetText(s);
            return false;
        }
        natsSubscription_SetPendingLimits(worker->subscription, -1, -1);
        m_workers.push_back(std::move(worker));
    }
    // The subscriptions must be known to the server before anyone is told
    // that serve is ready, or the first requests would find no one.
    natsConnection_FlushTimeout(m_connection.Get(), 5000);
    return true;
}

int CNatsServeTransport::Next(int32_t index, plexa_bridge::ServeRequest* out, int32_t pollMs) {
    Worker* w = m_workers[static_cast<size_t>(index)].get();
    natsMsg* msg = nullptr;
    const natsStatus s = natsSubscription_NextMsg(&msg, w->subscription, pollMs);
    if (s == NATS_CONNECTION_CLOSED || s == NATS_INVALID_SUBSCRIPTION) return -1;
    if (s != NATS_OK) return 0;  // time-out or a slow-consumer notice
    w->message = msg;
    w->heard.store(true, std::memory_order_relaxed);
    const char* whole = natsMsg_GetData(msg);
    const int wholeLength = natsMsg_GetDataLength(msg);
    uint64_t id = 0;
    w->head = ReadFrameHead(whole, wholeLength, &id) ? kFrameHeadBytes : 0;
    const char* reply = natsMsg_GetReply(msg);
    out->data = whole + w->head;
    out->length = wholeLength - static_cast<int32_t>(w->head);
    out->has_reply_address = reply != nullptr && *reply != '\0';
    out->handle = w;
    return 1;
}

void CNatsServeTransport::Tick() {
    bool any = false;
    for (auto& w : m_workers) any = w->heard.exchange(false, std::memory_order_relaxed) || any;
    if (any)
        m_connection.Heard(std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count());
}

int32_t CNatsServeTransport::Pending(int32_t index) {
    int pending = 0;
    return natsSubscription_GetPending(m_workers[static_cast<size_t>(index)]->subscription, &pending,
                                       nullptr) == NATS_OK
               ? pending
               : -1;
}

bool CNatsServeTransport::Answer(int32_t index, const plexa_bridge::ServeRequest& request, const void* data,
                                 int32_t length, bool refused) {
    Worker* w = m_workers[static_cast<size_t>(index)].get();
    w->subject.assign(natsMsg_GetReply(w->message));
    w->subject += '.';
    w->subject += m_name;
    if (refused) w->subject += ".refused";
    const char* whole = natsMsg_GetData(w->message);
    const void* bytes = data;
    int count = length;
    if (data == request.data && length == request.length) {
        bytes = whole;
        count = natsMsg_GetDataLength(w->message);
    } else if (w->head != 0) {
        w->framed.assign(whole, whole + w->head);
        w->framed.insert(w->framed.end(), static_cast<const char*>(data),
                         static_cast<const char*>(data) + length);
        bytes = w->framed.data();
        count = static_cast<int>(w->framed.size());
    }
    return natsConnection_Publish(m_connection.Get(), w->subject.c_str(), bytes, count) == NATS_OK;
}

void CNatsServeTransport::Done(int32_t index, plexa_bridge::ServeRequest*) {
    Worker* w = m_workers[static_cast<size_t>(index)].get();
    natsMsg_Destroy(w->message);
    w->message = nullptr;
}

void CNatsServeTransport::Close() {
    if (m_connection.Get() != nullptr) {
        // The replies already published must reach the server before we go.
        natsConnection_FlushTimeout(m_connection.Get(), 2000);
        m_connection.Shut();
    }
    for (auto& worker : m_workers) {
        if (worker->message != nullptr) {
            natsMsg_Destroy(worker->message);
            worker->message = nullptr;
        }
        if (worker->subscription != nullptr) {
            natsSubscription_Destroy(worker->subscription);
            worker->subscription = nullptr;
        }
    }
    m_connection.Close();
}

}  // namespace plexa_nats
