#include "host/nats/nats_transport.h"

#include <nats/nats.h>

#include <cstdlib>
#include <cstring>

#include "host/nats/library_threads.h"
#include "host/nats/request_frame.h"

namespace plexa_nats {

namespace {

// The reply subject every request of a lane names towards serve: "<lane
// prefix>r". The request's id goes in the payload (request_frame.h).
constexpr char kReplyToken[] = "r";
// Towards a target each request names "<lane prefix>t.<id>".
constexpr char kTargetToken[] = "t.";

// How often a reply thread looks at the stop request while idle.
constexpr int64_t kReplyPollMs = 50;
// The most handled replies a reply thread holds before it releases them.
constexpr int kReleaseBatch = 64;

constexpr plexa_bridge::TransportNames kNames{"NATS", "nats"};

// What a reply subject says: "<lane prefix>r" from a plain echo, with the
// serve's name "<lane prefix>r.<name>", and "<lane prefix>r.<name>.refused"
// for a refusal.
struct ReplySubject {
    const char* name = nullptr;
    size_t nameLength = 0;
    bool refused = false;
};

bool ParseReplySubject(const char* subject, size_t prefixLength, ReplySubject* out) {
    constexpr size_t tokenLength = sizeof kReplyToken - 1;
    if (subject == nullptr || std::strlen(subject) < prefixLength + tokenLength) return false;
    const char* token = subject + prefixLength;
    if (std::memcmp(token, kReplyToken, tokenLength) != 0) return false;
    const char* rest = token + tokenLength;
    if (*rest == '\0') return true;
    if (*rest != '.') return false;
    const char* name = rest + 1;
    const char* next = std::strchr(name, '.');
    out->name = name;
    out->nameLength = next != nullptr ? static_cast<size_t>(next - name) : std::strlen(name);
    if (out->nameLength == 0) return false;
    if (next != nullptr) {
        if (std::strcmp(next + 1, "refused") != 0) return false;
        out->refused = true;
    }
    return true;
}

// "<lane prefix>t.<id>" with the id in decimal: the id, or false.
bool ParseTargetSubject(const char* subject, size_t prefixLength, uint64_t* id) {
    constexpr size_t tokenLength = sizeof kTargetToken - 1;
    if (subject == nullptr || std::strlen(subject) <= prefixLength + tokenLength) return false;
    const char* digits = subject + prefixLength + tokenLength;
    if (std::memcmp(subject + prefixLength, kTargetToken, tokenLength) != 0) return false;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(digits, &end, 10);
    if (end == digits || *end != '\0') return false;
    *id = value;
    return true;
}

}  // namespace

// A reply lane's subscription "<inbox>.<lane>.>" and its reply thread.
struct CNatsTransport::Lane {
    size_t index = 0;
    std::string prefix;   // "<inbox>.<lane>."
    std::string replyTo;  // towards serve: the reply subject of its requests
    __natsSubscription* subscription = nullptr;
    std::thread thread;
};

CNatsTransport::CNatsTransport(const ConnectionOptions& connection, const std::string& subject)
    : m_options(connection),
      m_subject(subject),
      m_displayUrl(RedactCredentials(EffectiveUrl(connection.url))) {
    m_events.disconnected = &CNatsTransport::OnDisconnected;
    m_events.reconnected = &CNatsTransport::OnReconnected;
    m_events.lost = &CNatsTransport::OnLost;
    m_events.closure = this;
}

CNatsTransport::~CNatsTransport() {
    StopReplies();
    Close();
}

const plexa_bridge::TransportNames& CNatsTransport::Names() const { return kNames; }
std::string CNatsTransport::LibraryThreadName() const { return kLibraryThreadName; }

bool CNatsTransport::Open(size_t lanes, plexa_bridge::RequestMode mode, plexa_bridge::ReplySink* sink,
                          std::string* error) {
    if (m_subject.empty()) {
        *error = "the bridge needs a subject";
        return false;
    }
    m_mode = mode;
    m_sink = sink;
    if (!m_connection.Open(m_options, m_events, error)) return false;
    natsInbox* inbox = nullptr;
    if (natsInbox_Create(&inbox) != NATS_OK) {
        *error = "cannot create a reply subject";
        return false;
    }
    const std::string inboxText = inbox;
    natsInbox_Destroy(inbox);
    for (size_t i = 0; i < lanes; ++i) {
        auto lane = std::make_unique<Lane>();
        lane->index = i;
        lane->prefix = inboxText + "." + std::to_string(i) + ".";
        lane->replyTo = lane->prefix + kReplyToken;
        // The reply subject, and with it the serve's name (and its refusal
        // mark) or a target's request id.
        const std::string wildcard = lane->prefix + ">";
        // A subscription read by a thread of our own: StopReplies joins it,
        // so no reply is handled once it has returned.
        natsStatus s =
            natsConnection_SubscribeSync(&lane->subscription, m_connection.Get(), wildcard.c_str());
        if (s != NATS_OK) {
            *error = std::string("cannot subscribe to the replies: ") + natsStatus_GetText(s);
            return false;
        }
        // Replies of a full window must never be dropped as a slow consumer:
        // a dropped reply would only come back as a time-out.
        natsSubscription_SetPendingLimits(lane->subscription, -1, -1);
        m_lanes.push_back(std::move(lane));
    }
    for (auto& lane : m_lanes) {
        Lane* l = lane.get();
        l->thread = std::thread([this, l] { ReplyLoop(l); });
    }
    return true;
}

bool CNatsTransport::Publish(size_t laneIndex, uint64_t id, const void* data, int32_t length) {
    Lane* lane = m_lanes[laneIndex].get();
    if (m_mode == plexa_bridge::RequestMode::kTarget) {
        // The calling thread's own subject buffer: nothing allocated once grown.
        thread_local std::string reply;
        reply.assign(lane->prefix);
        reply += kTargetToken;
        char digits[24];
        const int n = std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(id));
        reply.append(digits, static_cast<size_t>(n));
        return natsConnection_PublishRequest(m_connection.Get(), m_subject.c_str(), reply.c_str(), data,
                                             length) == NATS_OK;
    }
    // The calling thread's own buffer, grown to the largest request: the
    // hot path allocates nothing once it has.
    thread_local std::vector<char> frame;
    frame.resize(kFrameHeadBytes + static_cast<size_t>(length));
    PutFrameHead(frame.data(), id);
    if (length > 0) std::memcpy(frame.data() + kFrameHeadBytes, data, static_cast<size_t>(length));
    return natsConnection_PublishRequest(m_connection.Get(), m_subject.c_str(), lane->replyTo.c_str(),
                                         frame.data(), static_cast<int>(frame.size())) == NATS_OK;
}

uint32_t CNatsTransport::FrameHeadBytes() const {
    return m_mode == plexa_bridge::RequestMode::kServe ? static_cast<uint32_t>(kFrameHeadBytes) : 0;
}

void CNatsTransport::WriteFrameHead(void* head, uint64_t id) const {
    if (m_mode == plexa_bridge::RequestMode::kServe) PutFrameHead(static_cast<char*>(head), id);
}

bool CNatsTransport::PublishFrame(size_t laneIndex, uint64_t id, const void* frame, int32_t length) {
    if (m_mode != plexa_bridge::RequestMode::kServe)
        return RequestTransport::PublishFrame(laneIndex, id, frame, length);
    return natsConnection_PublishRequest(m_connection.Get(), m_subject.c_str(),
                                         m_lanes[laneIndex]->replyTo.c_str(), frame, length) == NATS_OK;
}

void CNatsTransport::ReplyLoop(Lane* lane) {
    // Replies are released together once the subscription has nothing more
    // waiting (or the batch is full): the library hands every released
    // message to its collector thread, and wakes that thread when its list
    // was empty, so that released one by one nearly every reply woke it.
    natsMsg* handled[kReleaseBatch];
    int held = 0;
    auto releaseHeld = [&] {
        for (int i = 0; i < held; ++i) natsMsg_Destroy(handled[i]);
        held = 0;
    };
    while (!m_readerStop.load(std::memory_order_acquire)) {
        natsMsg* msg = nullptr;
        // While replies are held the next one is only looked for: an empty
        // subscription releases them before it waits.
        natsStatus s = natsSubscription_NextMsg(&msg, lane->subscription, held > 0 ? 0 : kReplyPollMs);
        if (s == NATS_OK) {
            HandleReply(lane, msg);
            handled[held++] = msg;
            if (held == kReleaseBatch) releaseHeld();
            continue;
        }
        releaseHeld();
        if (s == NATS_NO_RESPONDERS) {
            // The library hands the server's "nobody listens" on the reply
            // subscription as this status, not as a message.
            m_sink->OnNoResponders();
        } else if (s == NATS_CONNECTION_CLOSED || s == NATS_INVALID_SUBSCRIPTION) {
            break;
        }
        // A time-out or a slow-consumer notice: go on reading.
    }
    releaseHeld();
}

// The message stays the caller's: it is released after the call.
void CNatsTransport::HandleReply(Lane* lane, natsMsg* msg) {
    plexa_bridge::Reply reply;
    const char* subject = natsMsg_GetSubject(msg);
    const char* data = natsMsg_GetData(msg);
    const int length = natsMsg_GetDataLength(msg);
    if (m_mode == plexa_bridge::RequestMode::kTarget) {
        if (!ParseTargetSubject(subject, lane->prefix.size(), &reply.id)) {
            m_sink->OnMalformed();
        } else if (natsMsg_IsNoResponders(msg)) {
            m_sink->OnNoResponders();
        } else {
            reply.data = data;
            reply.length = length;
            m_sink->OnReply(lane->index, reply);
        }
        return;
    }
    ReplySubject parsed;
    if (!ParseReplySubject(subject, lane->prefix.size(), &parsed)) {
        m_sink->OnMalformed();
        return;
    }
    // The server's "no responders" notice: nobody serves the subject right
    // now. The request stays outstanding and its time-out answers it.
    if (natsMsg_IsNoResponders(msg)) {
        m_sink->OnNoResponders();
        return;
    }
    if (!ReadFrameHead(data, length, &reply.id)) {
        m_sink->OnMalformed();
        return;
    }
    reply.data = data + kFrameHeadBytes;
    reply.length = length - static_cast<int>(kFrameHeadBytes);
    reply.host = parsed.name;
    reply.host_length = parsed.nameLength;
    reply.refused = parsed.refused;
    m_sink->OnReply(lane->index, reply);
}

void CNatsTransport::StopReplies() {
    m_readerStop.store(true, std::memory_order_release);
    for (auto& lane : m_lanes) {
        if (lane->thread.joinable()) lane->thread.join();
    }
}

void CNatsTransport::Close() {
    m_connection.Shut();
    for (auto& lane : m_lanes) {
        if (lane->subscription != nullptr) {
            natsSubscription_Destroy(lane->subscription);
            lane->subscription = nullptr;
        }
    }
    m_connection.Close();
}

void CNatsTransport::OnDisconnected(void* closure) {
    auto* self = static_cast<CNatsTransport*>(closure);
    if (self->m_sink != nullptr) self->m_sink->OnLinkEvent(plexa_bridge::LinkEvent::kDisconnected);
}

void CNatsTransport::OnReconnected(void* closure) {
    auto* self = static_cast<CNatsTransport*>(closure);
    if (self->m_sink != nullptr) self->m_sink->OnLinkEvent(plexa_bridge::LinkEvent::kReconnected);
}

void CNatsTransport::OnLost(void* closure) {
    auto* self = static_cast<CNatsTransport*>(closure);
    if (self->m_sink != nullptr) self->m_sink->OnLinkEvent(plexa_bridge::LinkEvent::kLost);
}

}  // namespace plexa_nats
