#include "host/amqp/amqp_transport.h"

#include <amqp.h>
#include <poll.h>
#include <sys/time.h>

#include <cstdlib>
#include <cstring>

#include "host/bridge/redact.h"

namespace plexa_amqp {

namespace {

constexpr plexa_bridge::TransportNames kNames{"AMQP", "amqp"};

// How often an idle thread looks at the stop request.
constexpr int kPollMs = 50;

bool Equals(const amqp_bytes_t& bytes, const char* text) {
    const size_t n = std::strlen(text);
    return bytes.len == n && std::memcmp(bytes.bytes, text, n) == 0;
}

// The correlation_id's decimal id; false for any other text.
bool ParseId(const amqp_bytes_t& bytes, uint64_t* id) {
    if (bytes.len == 0 || bytes.len > 20) return false;
    uint64_t value = 0;
    const auto* p = static_cast<const unsigned char*>(bytes.bytes);
    for (size_t i = 0; i < bytes.len; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        value = value * 10 + (p[i] - '0');
    }
    *id = value;
    return true;
}

}  // namespace

struct CAmqpTransport::Lane {
    size_t index = 0;
    CAmqpConnection connection;  // the lane's thread only, once started
    std::string replyTo;         // under m_outMutex: Publish reads it
    std::thread thread;
};

CAmqpTransport::CAmqpTransport(const AmqpOptions& options)
    : CBrokerRequestTransport(kNames, plexa_bridge::RedactCredentials(EffectiveAmqpUrl(options.url))),
      m_options(options) {}

CAmqpTransport::~CAmqpTransport() {
    StopReplies();
    Close();
}

bool CAmqpTransport::Open(size_t lanes, plexa_bridge::RequestMode, plexa_bridge::ReplySink* sink,
                          std::string* error) {
    if (m_options.queue.empty()) {
        *error = "the bridge needs a queue (or a routing key)";
        return false;
    }
    m_sink = sink;
    m_parts.SetCount(static_cast<int>(lanes) + 1);
    if (!OpenPublisher(error)) return false;
    for (size_t i = 0; i < lanes; ++i) {
        auto lane = std::make_unique<Lane>();
        lane->index = i;
        if (!OpenLane(lane.get(), error)) return false;
        m_lanes.push_back(std::move(lane));
    }
    for (auto& lane : m_lanes) {
        Lane* l = lane.get();
        l->thread = std::thread([this, l] { LaneLoop(l); });
    }
    m_linkThread = std::thread([this] { LinkLoop(); });
    return true;
}

bool CAmqpTransport::OpenPublisher(std::string* error) {
    CAmqpConnection connection;
    if (!connection.Open(m_options, error)) return false;
    // Towards the default exchange the queue must be there; an exchange of
    // the user's routes as it is set up.
    if (m_options.exchange.empty() && !connection.EnsureQueue(m_options.queue, error)) return false;
    if (m_options.confirm && !connection.SelectConfirms(error)) return false;
    {
        std::lock_guard<std::mutex> lock(m_outMutex);
        m_out.Close();
        m_out.Swap(connection);
        m_outBroken = false;
        m_nextTag = 0;
        m_unconfirmed.clear();
    }
    PartUp();
    return true;
}

bool CAmqpTransport::OpenLane(Lane* lane, std::string* error) {
    std::string name;
    if (!lane->connection.Open(m_options, error) || !lane->connection.OpenReplyQueue(&name, error)) {
        lane->connection.Close();
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_outMutex);
        lane->replyTo = name;
    }
    PartUp();
    return true;
}

bool CAmqpTransport::Publish(size_t laneIndex, uint64_t id, const void* data, int32_t length) {
    char digits[24];
    const int n = std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(id));
    amqp_basic_properties_t props{};
    props._flags = AMQP_BASIC_REPLY_TO_FLAG | AMQP_BASIC_CORRELATION_ID_FLAG;
    props.correlation_id = amqp_bytes_t{static_cast<size_t>(n), digits};
    const amqp_bytes_t body{static_cast<size_t>(length), const_cast<void*>(data)};
    const amqp_bytes_t exchange = amqp_cstring_bytes(m_options.exchange.c_str());
    const amqp_bytes_t key = amqp_cstring_bytes(m_options.queue.c_str());
    std::lock_guard<std::mutex> lock(m_outMutex);
    if (m_outBroken || !m_out.IsOpen()) return false;
    const std::string& replyTo = m_lanes[laneIndex]->replyTo;
    props.reply_to = amqp_bytes_t{replyTo.size(), const_cast<char*>(replyTo.data())};
    if (amqp_basic_publish(m_out.Get(), 1, exchange, key, 0, 0, &props, body) != AMQP_STATUS_OK) {
        m_outBroken = true;
        return false;
    }
    if (m_options.confirm) m_unconfirmed.push_back({++m_nextTag, laneIndex, id});
    return true;
}

// Link thread: what the broker sent on the publishing connection. A confirm
// settles the requests up to its tag; a negative one hands them back as
// refused. Anything else that closes the channel or the connection breaks it.
void CAmqpTransport::ReadPublisherFrames() {
    std::vector<Unconfirmed> refused;
    {
        std::lock_guard<std::mutex> lock(m_outMutex);
        if (m_outBroken || !m_out.IsOpen()) return;
        amqp_connection_state_t state = m_out.Get();
        for (;;) {
            // With heartbeats the library is asked every turn, so that it
            // sends ours and notices the broker's missing.
            if (m_options.heartbeat_s == 0 && !amqp_frames_enqueued(state) && !amqp_data_in_buffer(state)) {
                pollfd p{amqp_get_sockfd(state), POLLIN, 0};
                if (poll(&p, 1, 0) <= 0) break;
            }
            amqp_frame_t frame;
            timeval none{0, 0};
            const int status = amqp_simple_wait_frame_noblock(state, &frame, &none);
            if (status == AMQP_STATUS_TIMEOUT) break;
            if (status != AMQP_STATUS_OK) {
                m_outBroken = true;
                break;
            }
            if (frame.frame_type != AMQP_FRAME_METHOD) continue;
            const amqp_method_number_t method = frame.payload.method.id;
            if (method == AMQP_BASIC_ACK_METHOD || method == AMQP_BASIC_NACK_METHOD) {
                uint64_t tag;
                bool multiple;
                if (method == AMQP_BASIC_ACK_METHOD) {
                    const auto* ack = static_cast<const amqp_basic_ack_t*>(frame.payload.method.decoded);
                    tag = ack->delivery_tag;
                    multiple = ack->multiple != 0;
                } else {
                    const auto* nack = static_cast<const amqp_basic_nack_t*>(frame.payload.method.decoded);
                    tag = nack->delivery_tag;
                    multiple = nack->multiple != 0;
                }
                while (!m_unconfirmed.empty() &&
                       (multiple ? m_unconfirmed.front().tag <= tag : m_unconfirmed.front().tag == tag)) {
                    if (method == AMQP_BASIC_NACK_METHOD) refused.push_back(m_unconfirmed.front());
                    m_unconfirmed.pop_front();
                }
            } else if (method == AMQP_CHANNEL_CLOSE_METHOD || method == AMQP_CONNECTION_CLOSE_METHOD) {
                m_outBroken = true;
                break;
            }
        }
        amqp_maybe_release_buffers(state);
    }
    for (const Unconfirmed& u : refused) m_sink->OnRefusedByBroker(u.lane, u.id);
}

void CAmqpTransport::LinkLoop() {
    while (!Stopping()) {
        bool broken;
        {
            std::lock_guard<std::mutex> lock(m_outMutex);
            broken = m_outBroken;
        }
        if (!broken) {
            ReadPublisherFrames();
            {
                std::lock_guard<std::mutex> lock(m_outMutex);
                broken = m_outBroken;
            }
            if (!broken) {
                // The broker's frames wake the poll; the senders publish meanwhile.
                int fd = -1;
                {
                    std::lock_guard<std::mutex> lock(m_outMutex);
                    if (m_out.IsOpen()) fd = amqp_get_sockfd(m_out.Get());
                }
                pollfd p{fd, POLLIN, 0};
                if (fd >= 0) poll(&p, 1, m_options.confirm ? 1 : kPollMs);
                continue;
            }
        }
        // The publishing connection failed: made again.
        PartDown();
        {
            std::lock_guard<std::mutex> lock(m_outMutex);
            m_out.Close();
            m_unconfirmed.clear();
        }
        int32_t attempts = 0;
        std::string error;
        while (NextAttempt(&attempts, m_options.max_reconnects, m_options.reconnect_wait_ms) &&
               !OpenPublisher(&error)) {
        }
        if (Lost()) return;
    }
}

void CAmqpTransport::LaneLoop(Lane* lane) {
    while (!Stopping()) {
        amqp_connection_state_t state = lane->connection.Get();
        amqp_maybe_release_buffers(state);
        amqp_envelope_t envelope;
        timeval timeout{0, kPollMs * 1000};
        const amqp_rpc_reply_t r = amqp_consume_message(state, &envelope, &timeout, 0);
        if (r.reply_type == AMQP_RESPONSE_NORMAL) {
            const amqp_basic_properties_t& p = envelope.message.properties;
            plexa_bridge::Reply reply;
            if ((p._flags & AMQP_BASIC_CORRELATION_ID_FLAG) == 0 || !ParseId(p.correlation_id, &reply.id)) {
                m_sink->OnMalformed();
            } else {
                reply.data = static_cast<const char*>(envelope.message.body.bytes);
                reply.length = static_cast<int32_t>(envelope.message.body.len);
                if ((p._flags & AMQP_BASIC_APP_ID_FLAG) != 0 && p.app_id.len > 0) {
                    reply.host = static_cast<const char*>(p.app_id.bytes);
                    reply.host_length = p.app_id.len;
                }
                reply.refused = (p._flags & AMQP_BASIC_TYPE_FLAG) != 0 && Equals(p.type, "refused");
                m_sink->OnReply(lane->index, reply);
            }
            amqp_destroy_envelope(&envelope);
            continue;
        }
        if (r.reply_type == AMQP_RESPONSE_LIBRARY_EXCEPTION && r.library_error == AMQP_STATUS_TIMEOUT)
            continue;
        if (Stopping()) break;
        // Anything else (the broker went, or closed the channel): the reply
        // connection is made again, with a new reply queue.
        PartDown();
        lane->connection.Close();
        int32_t attempts = 0;
        std::string error;
        while (NextAttempt(&attempts, m_options.max_reconnects, m_options.reconnect_wait_ms) &&
               !OpenLane(lane, &error)) {
        }
        if (Lost() || Stopping()) break;
    }
}

void CAmqpTransport::StopReplies() {
    RaiseStop();
    for (auto& lane : m_lanes) {
        if (lane->thread.joinable()) lane->thread.join();
    }
    if (m_linkThread.joinable()) m_linkThread.join();
    for (auto& lane : m_lanes) lane->connection.Close();
}

void CAmqpTransport::Close() {
    m_parts.State().Shut();
    std::lock_guard<std::mutex> lock(m_outMutex);
    m_out.Close();
}

}  // namespace plexa_amqp
