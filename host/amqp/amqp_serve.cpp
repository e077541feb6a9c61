#include "host/amqp/amqp_serve.h"

#include <amqp.h>
#include <sys/time.h>

#include "host/bridge/redact.h"

namespace plexa_amqp {

namespace {
constexpr plexa_bridge::TransportNames kNames{"AMQP", "amqp"};
}  // namespace

struct CAmqpServeTransport::Worker {
    CAmqpConnection connection;  // the worker's thread only
    bool up = false;
    bool holding = false;  // an envelope taken and not yet done with
    amqp_envelope_t envelope{};
    int32_t attempts = 0;
};

CAmqpServeTransport::CAmqpServeTransport(const AmqpOptions& options)
    : CBrokerServeTransport(kNames, plexa_bridge::RedactCredentials(EffectiveAmqpUrl(options.url))),
      m_options(options) {}

CAmqpServeTransport::~CAmqpServeTransport() { Close(); }

plexa_bridge::ServeDescription CAmqpServeTransport::Describe(const std::string& name) const {
    return DescribeSource(name, "queue " + m_options.queue);
}

bool CAmqpServeTransport::Open(int32_t workers, const std::string& name, std::string* error) {
    if (m_options.queue.empty()) {
        *error = "serve needs a queue";
        return false;
    }
    m_name = name;
    m_parts.SetCount(workers);
    for (int32_t i = 0; i < workers; ++i) {
        auto worker = std::make_unique<Worker>();
        if (!OpenWorker(worker.get(), error)) return false;
        m_workers.push_back(std::move(worker));
    }
    return true;
}

bool CAmqpServeTransport::OpenWorker(Worker* w, std::string* error) {
    if (!w->connection.Open(m_options, error) || !w->connection.EnsureQueue(m_options.queue, error) ||
        !w->connection.Consume(m_options.queue, m_options.prefetch, error)) {
        w->connection.Close();
        return false;
    }
    w->up = true;
    w->attempts = 0;
    m_parts.PartUp();
    return true;
}

void CAmqpServeTransport::WorkerDown(Worker* w) {
    if (w->holding) {
        amqp_destroy_envelope(&w->envelope);
        w->holding = false;
    }
    w->connection.Close();
    if (!w->up) return;
    w->up = false;
    m_parts.PartDown();
}

// One attempt, reconnect_wait_ms after the last; false while still down.
bool CAmqpServeTransport::Reconnect(Worker* w) {
    if (!TakeReconnectAttempt(&w->attempts, m_options.max_reconnects, m_options.reconnect_wait_ms))
        return false;
    std::string error;
    return OpenWorker(w, &error);
}

int CAmqpServeTransport::Next(int32_t index, plexa_bridge::ServeRequest* out, int32_t pollMs) {
    Worker* w = m_workers[static_cast<size_t>(index)].get();
    if (!w->up) {
        if (Lost()) return -1;
        Reconnect(w);
        return 0;
    }
    amqp_connection_state_t state = w->connection.Get();
    amqp_maybe_release_buffers(state);
    timeval timeout{pollMs / 1000, (pollMs % 1000) * 1000};
    const amqp_rpc_reply_t r = amqp_consume_message(state, &w->envelope, &timeout, 0);
    if (r.reply_type == AMQP_RESPONSE_NORMAL) {
        w->holding = true;
        const amqp_basic_properties_t& p = w->envelope.message.properties;
        out->data = static_cast<const char*>(w->envelope.message.body.bytes);
        out->length = static_cast<int32_t>(w->envelope.message.body.len);
        out->has_reply_address = (p._flags & AMQP_BASIC_REPLY_TO_FLAG) != 0 && p.reply_to.len > 0;
        out->handle = w;
        return 1;
    }
    if (r.reply_type == AMQP_RESPONSE_LIBRARY_EXCEPTION && r.library_error == AMQP_STATUS_TIMEOUT) return 0;
    WorkerDown(w);
    return 0;
}

bool CAmqpServeTransport::Answer(int32_t index, const plexa_bridge::ServeRequest&, const void* data,
                                 int32_t length, bool refused) {
    Worker* w = m_workers[static_cast<size_t>(index)].get();
    if (!w->up || !w->holding) return false;
    const amqp_basic_properties_t& in = w->envelope.message.properties;
    amqp_basic_properties_t out{};
    out._flags = AMQP_BASIC_APP_ID_FLAG;
    out.app_id = amqp_bytes_t{m_name.size(), const_cast<char*>(m_name.data())};
    if ((in._flags & AMQP_BASIC_CORRELATION_ID_FLAG) != 0) {
        out._flags |= AMQP_BASIC_CORRELATION_ID_FLAG;
        out.correlation_id = in.correlation_id;
    }
    if (refused) {
        out._flags |= AMQP_BASIC_TYPE_FLAG;
        out.type = amqp_cstring_bytes("refused");
    }
    const amqp_bytes_t body{static_cast<size_t>(length), const_cast<void*>(data)};
    return amqp_basic_publish(w->connection.Get(), 1, amqp_empty_bytes, in.reply_to, 0, 0, &out, body) ==
           AMQP_STATUS_OK;
}

void CAmqpServeTransport::Done(int32_t index, plexa_bridge::ServeRequest*) {
    Worker* w = m_workers[static_cast<size_t>(index)].get();
    if (!w->holding) return;
    if (w->up && m_options.prefetch > 0) amqp_basic_ack(w->connection.Get(), 1, w->envelope.delivery_tag, 0);
    amqp_destroy_envelope(&w->envelope);
    w->holding = false;
}

void CAmqpServeTransport::Close() {
    m_parts.State().Shut();
    for (auto& worker : m_workers) {
        if (worker->holding) amqp_destroy_envelope(&worker->envelope);
        worker->holding = false;
        worker->connection.Close();
    }
}

}  // namespace plexa_amqp
