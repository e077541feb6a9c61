#include "host/nats/nats_bridge.h"

#include <nats/nats.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "host/esb/esb_message.h"
#include "host/nats/redact.h"
#include "host/nats/request_frame.h"
#include "interfaces/iesb_message.h"
#include "interfaces/imessage_factory.h"
#include "interfaces/message_layout.h"
#include "interfaces/service_ids.h"

namespace plexa_nats {

namespace {

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Deliver calls under way, for Stop to wait on.
class DeliverGuard {
public:
    explicit DeliverGuard(std::atomic<int32_t>& count) : m_count(count) { m_count.fetch_add(1); }
    ~DeliverGuard() { m_count.fetch_sub(1); }

private:
    std::atomic<int32_t>& m_count;
};

// Deliver results (the message then stays with the caller).
constexpr int32_t kRefusedNoMessage = 2;
constexpr int32_t kRefusedNoConnection = 3;
constexpr int32_t kRefusedSerialise = 4;
constexpr int32_t kRefusedPublish = 5;

// The reply subject every request of a reply thread names: "<lane
// prefix>r". The request's id goes in the payload (request_frame.h).
constexpr char kReplyToken[] = "r";

// How often the reply thread looks at the stop request while idle.
constexpr int64_t kReplyPollMs = 50;

// The seconds kept in the per-second series: a day.
constexpr size_t kMaxSeconds = 86400;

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

}  // namespace

// One serve's figures: counted by the reply threads, read by anyone.
struct CNatsBridge::HostSlot {
    explicit HostSlot(size_t lanes) : roundTrips(new plexa_host::CLatencyRecorder[lanes]) {}
    std::string name;
    std::atomic<uint64_t> answered{0};
    std::atomic<uint64_t> late{0};
    std::atomic<uint64_t> refused{0};
    std::unique_ptr<plexa_host::CLatencyRecorder[]> roundTrips;  // one per reply thread
};

// A reply thread with its subscription, its reply subject "<inbox>.<lane>.r"
// (and the serves' "<inbox>.<lane>.r.<name>...") and the requests it waits
// for.
struct CNatsBridge::ReplyLane {
    size_t index = 0;
    std::string prefix;   // "<inbox>.<lane>."
    std::string replyTo;  // the reply subject of its requests
    __natsSubscription* subscription = nullptr;
    std::thread thread;
    COutstandingTable table;
    // The reply thread's own: only it records and looks up.
    plexa_host::CLatencyRecorder roundTrips;
    plexa_host::CLatencyRecorder fromIntended;  // paced requests: from the intended start
    plexa_host::CLatencyRecorder pacedTrips;    // paced requests: the round trip alone
    HostSlot* lastHost = nullptr;
};

CNatsBridge* CNatsBridge::Create(const BridgeOptions& options, IMessageFactory* factory, std::string* error) {
    if (factory == nullptr) {
        *error = "the bridge needs a message factory";
        return nullptr;
    }
    if (options.subject.empty()) {
        *error = "the bridge needs a subject";
        return nullptr;
    }
    if (options.timeout_ms <= 0) {
        *error = "the bridge's time-out must be above 0 ms";
        return nullptr;
    }
    if (options.reply_threads < 1 || options.reply_threads > kMaxReplyThreads) {
        *error = "the bridge's reply threads must lie between 1 and " + std::to_string(kMaxReplyThreads);
        return nullptr;
    }
    auto* bridge = new CNatsBridge(options, factory);
    if (!bridge->Open(error)) {
        bridge->Release();
        return nullptr;
    }
    return bridge;
}

CNatsBridge::CNatsBridge(const BridgeOptions& options, IMessageFactory* factory)
    : m_options(options),
      m_factory(factory),
      m_displayUrl(RedactCredentials(EffectiveUrl(options.connection.url))),
      m_name("nats-bridge"),
      m_timeoutNs(static_cast<int64_t>(options.timeout_ms) * 1000000) {
    m_events.disconnected = &CNatsBridge::OnDisconnected;
    m_events.reconnected = &CNatsBridge::OnReconnected;
    m_events.lost = &CNatsBridge::OnLost;
    m_events.closure = this;
    // Never grown past this, so the reply threads read the slots made so
    // far without a lock while another one adds a slot.
    m_hosts.reserve(kMaxHosts);
}

CNatsBridge::~CNatsBridge() { Stop(); }

bool CNatsBridge::Open(std::string* error) {
    m_startNs = NowNs();
    if (!m_connection.Open(m_options.connection, m_events, error)) return false;
    natsInbox* inbox = nullptr;
    if (natsInbox_Create(&inbox) != NATS_OK) {
        *error = "cannot create a reply subject";
        return false;
    }
    const std::string inboxText = inbox;
    natsInbox_Destroy(inbox);
    for (int32_t i = 0; i < m_options.reply_threads; ++i) {
        auto lane = std::make_unique<ReplyLane>();
        lane->index = static_cast<size_t>(i);
        lane->prefix = inboxText + "." + std::to_string(i) + ".";
        lane->replyTo = lane->prefix + kReplyToken;
        // The reply subject, and with it the serve's name (and its refusal mark).
        const std::string wildcard = lane->prefix + ">";
        // A subscription read by a thread of our own: Stop joins it, so no
        // reply is handled once Stop has returned.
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
        ReplyLane* l = lane.get();
        l->thread = std::thread([this, l] { ReplyLoop(l); });
    }
    m_sweeper = std::thread([this] { SweepLoop(); });
    return true;
}

int32_t CNatsBridge::QueryInterface(const char* id, void** out) {
    if (out == nullptr) return 0;
    if (id != nullptr && std::strcmp(id, plexa_ids::kMessageService) == 0) {
        *out = static_cast<IMessageService*>(this);
        return 1;
    }
    *out = nullptr;
    return 0;
}

int32_t CNatsBridge::AddRef() { return 1; }

int32_t CNatsBridge::Release() {
    delete this;
    return 1;
}

IMessageService* CNatsBridge::AnswerTarget(IMessageService* sender) const {
    return sender != nullptr ? sender : m_previous;
}

// Each calling thread deals its requests out in turn, on a count of its
// own, so that the senders share no counter and every reply thread gets
// its part.
CNatsBridge::ReplyLane* CNatsBridge::LaneForNextRequest() {
    thread_local uint32_t turn = 0;
    return m_lanes[turn++ % m_lanes.size()].get();
}

size_t CNatsBridge::Outstanding() const {
    size_t n = 0;
    for (const auto& lane : m_lanes) n += lane->table.Outstanding();
    return n;
}

int32_t CNatsBridge::Deliver(IEsbMessage* message, IMessageService* sender) {
    if (message == nullptr) return kRefusedNoMessage;
    const plexa_host::CEsbMessage* ours = plexa_host::CEsbMessage::FromInterface(message);
    // A paced request the stop let go before its slot came: not published, not counted.
    if (ours != nullptr && ours->PacedPastStop()) {
        message->Release();
        return 0;
    }
    // Counted in before the stop request is read: Stop closes the
    // connection only once no Deliver that missed the request is left.
    DeliverGuard guard(m_delivering);
    // Without a link (reconnecting, or lost until the run ends) a short wait
    // instead of an at once refusal: the sender would otherwise spin
    // through refusals as fast as it can.
    for (int32_t waited = 0; waited < kDisconnectedWaitMs && !m_stopped.load() && !m_connection.Connected();
         ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (m_stopped.load() || !m_connection.Connected()) {
        m_refused.fetch_add(1, std::memory_order_relaxed);
        return kRefusedNoConnection;
    }
    int32_t length = 0;
    const void* bytes = message->Serialize(&length);
    if (bytes == nullptr || length < 0) {
        m_refused.fetch_add(1, std::memory_order_relaxed);
        return kRefusedSerialise;
    }
    int64_t now = NowNs();
    ReplyLane* lane = LaneForNextRequest();
    COutstandingTable::RequestId id = lane->table.Add(AnswerTarget(sender), bytes, length, now, now + m_timeoutNs,
                                                      ours != nullptr ? ours->IntendedStartNs() : 0);

    // The calling thread's own buffer, grown to the largest request: the
    // hot path allocates nothing once it has.
    thread_local std::vector<char> frame;
    frame.resize(kFrameHeadBytes + static_cast<size_t>(length));
    PutFrameHead(frame.data(), id);
    if (length > 0) std::memcpy(frame.data() + kFrameHeadBytes, bytes, static_cast<size_t>(length));
    natsStatus s = natsConnection_PublishRequest(m_connection.Get(), m_options.subject.c_str(),
                                                 lane->replyTo.c_str(), frame.data(),
                                                 static_cast<int>(frame.size()));
    if (s != NATS_OK) {
        if (lane->table.Cancel(id)) {
            m_refused.fetch_add(1, std::memory_order_relaxed);
            return kRefusedPublish;
        }
        // Its time-out passed meanwhile and it was answered as timed out:
        // the request is done, so the message is ours to end.
    } else {
        m_published.fetch_add(1, std::memory_order_relaxed);
    }
    message->Release();
    return 0;
}

void CNatsBridge::ReplyLoop(ReplyLane* lane) {
    while (!m_readerStop.load(std::memory_order_acquire)) {
        natsMsg* msg = nullptr;
        natsStatus s = natsSubscription_NextMsg(&msg, lane->subscription, kReplyPollMs);
        if (s == NATS_OK) {
            HandleReply(lane, msg);
        } else if (s == NATS_CONNECTION_CLOSED || s == NATS_INVALID_SUBSCRIPTION) {
            break;
        }
        // A time-out or a slow-consumer notice: go on reading.
    }
}

void CNatsBridge::HandleReply(ReplyLane* lane, natsMsg* msg) {
    ReplySubject subject;
    if (!ParseReplySubject(natsMsg_GetSubject(msg), lane->prefix.size(), &subject)) {
        m_malformed.fetch_add(1, std::memory_order_relaxed);
        natsMsg_Destroy(msg);
        return;
    }
    // The server's "no responders" notice: nobody serves the subject right
    // now. The request stays outstanding and its time-out answers it.
    if (natsMsg_IsNoResponders(msg)) {
        m_noResponders.fetch_add(1, std::memory_order_relaxed);
        natsMsg_Destroy(msg);
        return;
    }
    COutstandingTable::RequestId id = 0;
    const char* data = natsMsg_GetData(msg);
    const int length = natsMsg_GetDataLength(msg);
    if (!ReadFrameHead(data, length, &id)) {
        m_malformed.fetch_add(1, std::memory_order_relaxed);
        natsMsg_Destroy(msg);
        return;
    }
    // The answer is built before the request is taken: without a message
    // or with a reply that does not load, the request stays outstanding
    // and its time-out still answers it.
    IEsbMessage* answer = m_factory->NewMessage();
    if (answer == nullptr) {
        m_undeliverable.fetch_add(1, std::memory_order_relaxed);
        natsMsg_Destroy(msg);
        return;
    }
    if (answer->Load(data + kFrameHeadBytes, length - static_cast<int>(kFrameHeadBytes)) != 0) {
        m_malformed.fetch_add(1, std::memory_order_relaxed);
        answer->Release();
        natsMsg_Destroy(msg);
        return;
    }
    // The name lies in the message's subject: looked up before the message goes.
    HostSlot* host = subject.name != nullptr ? HostOf(lane, subject.name, subject.nameLength) : nullptr;
    natsMsg_Destroy(msg);
    COutstandingTable::Taken taken;
    if (!lane->table.TakeForReply(id, &taken)) {
        m_late.fetch_add(1, std::memory_order_relaxed);
        if (host != nullptr) host->late.fetch_add(1, std::memory_order_relaxed);
        answer->Release();
        return;
    }
    plexa_host::CEsbMessage* loaded = plexa_host::CEsbMessage::FromInterface(answer);
    const bool registration =
        loaded != nullptr && plexa_layout::IsRegistration(loaded->Kind(), loaded->Code());
    if (subject.refused) {
        // The serve would not take it: the request goes back marked, so the
        // client's window goes on; a refused registration is not answered.
        // Counted also once the client has stopped, so both sides agree.
        m_refusedByServe.fetch_add(1, std::memory_order_relaxed);
        if (host != nullptr) host->refused.fetch_add(1, std::memory_order_relaxed);
        if (registration || m_stopped.load(std::memory_order_acquire)) {
            answer->Release();
            return;
        }
        answer->Field(plexa_layout::kTagTimedOut)->PutInt(2, 0);
        if (taken.answer_to == nullptr || taken.answer_to->Deliver(answer, this) != 0) {
            m_undeliverable.fetch_add(1, std::memory_order_relaxed);
            answer->Release();
        }
        return;
    }
    if (m_stopped.load(std::memory_order_acquire)) {
        // The client has stopped: the reply settles the request's count
        // but is not delivered.
        m_answeredAtStop.fetch_add(1, std::memory_order_relaxed);
        answer->Release();
        return;
    }
    const int64_t replyNs = NowNs();
    int64_t roundTrip = replyNs - taken.sent_ns;
    const uint64_t trip = roundTrip > 0 ? static_cast<uint64_t>(roundTrip) : 0;
    lane->roundTrips.Record(trip);
    if (taken.intended_ns != 0) {
        const int64_t fromIntended = replyNs - taken.intended_ns;
        lane->fromIntended.Record(fromIntended > 0 ? static_cast<uint64_t>(fromIntended) : 0);
        lane->pacedTrips.Record(trip);
    }
    if (host != nullptr) host->roundTrips[lane->index].Record(trip);
    if (taken.answer_to == nullptr || taken.answer_to->Deliver(answer, this) != 0) {
        m_undeliverable.fetch_add(1, std::memory_order_relaxed);
        answer->Release();
        return;
    }
    m_answered.fetch_add(1, std::memory_order_relaxed);
    if (host != nullptr) host->answered.fetch_add(1, std::memory_order_relaxed);
    if (registration) m_registrations.fetch_add(1, std::memory_order_relaxed);
}

CNatsBridge::HostSlot* CNatsBridge::HostOf(ReplyLane* lane, const char* name, size_t length) {
    auto same = [name, length](const HostSlot* slot) {
        return slot->name.size() == length && std::memcmp(slot->name.data(), name, length) == 0;
    };
    if (lane->lastHost != nullptr && same(lane->lastHost)) return lane->lastHost;
    const int known = m_hostCount.load(std::memory_order_acquire);
    for (int i = 0; i < known; ++i) {
        if (same(m_hosts[i].get())) return lane->lastHost = m_hosts[i].get();
    }
    std::lock_guard<std::mutex> lock(m_hostMutex);
    // Another reply thread may have made it meanwhile.
    const int count = m_hostCount.load(std::memory_order_relaxed);
    for (int i = known; i < count; ++i) {
        if (same(m_hosts[i].get())) return lane->lastHost = m_hosts[i].get();
    }
    if (count >= kMaxHosts) {
        // The last slot gathers every serve beyond the limit.
        return lane->lastHost = m_hosts[kMaxHosts - 1].get();
    }
    auto slot = std::make_unique<HostSlot>(m_lanes.size());
    slot->name.assign(name, length);
    if (count == kMaxHosts - 1) slot->name = "other";
    m_hosts.push_back(std::move(slot));
    m_hostCount.store(count + 1, std::memory_order_release);
    return lane->lastHost = m_hosts.back().get();
}

std::vector<ServeHostFigures> CNatsBridge::Hosts() const {
    std::lock_guard<std::mutex> lock(m_hostMutex);
    std::vector<ServeHostFigures> out;
    for (const auto& slot : m_hosts) {
        ServeHostFigures f;
        f.name = slot->name;
        f.answered = slot->answered.load(std::memory_order_relaxed);
        f.late = slot->late.load(std::memory_order_relaxed);
        f.refused = slot->refused.load(std::memory_order_relaxed);
        for (size_t i = 0; i < m_lanes.size(); ++i) slot->roundTrips[i].AddTo(f.round_trips);
        out.push_back(std::move(f));
    }
    return out;
}

bool CNatsBridge::AnswerOneExpired(COutstandingTable& table, int64_t nowNs) {
    // Taken before the request, so that a request is never taken without a
    // message to answer it; kept across idle sweeps.
    if (m_spare == nullptr) m_spare = m_factory->NewMessage();
    if (m_spare == nullptr) return false;  // tried again at the next sweep
    COutstandingTable::Taken taken;
    if (!table.TakeExpired(nowNs, &taken, &m_sweepBytes)) return false;
    IEsbMessage* answer = m_spare;
    m_spare = nullptr;
    m_timedOut.fetch_add(1, std::memory_order_relaxed);
    // The request's own serialised form gives the answer every field the
    // client books it by (sender index, sequence number).
    bool loaded = answer->Load(m_sweepBytes.data(), static_cast<int32_t>(m_sweepBytes.size())) == 0;
    plexa_host::CEsbMessage* request = plexa_host::CEsbMessage::FromInterface(answer);
    const bool registration =
        request != nullptr && plexa_layout::IsRegistration(request->Kind(), request->Code());
    if (!loaded || registration || m_stopped.load(std::memory_order_acquire)) {
        answer->Release();
        return true;
    }
    answer->Field(plexa_layout::kTagTimedOut)->PutInt(1, 0);
    if (taken.answer_to == nullptr || taken.answer_to->Deliver(answer, this) != 0) {
        m_undeliverable.fetch_add(1, std::memory_order_relaxed);
        answer->Release();
    }
    return true;
}

void CNatsBridge::SweepLoop() {
    // A quarter of the time-out keeps a timed-out answer at most 25% late,
    // bounded so a long time-out still sweeps often enough to stop quickly.
    int64_t periodMs = m_options.timeout_ms / 4;
    if (periodMs < 1) periodMs = 1;
    if (periodMs > 100) periodMs = 100;
    std::unique_lock<std::mutex> lock(m_sweepMutex);
    while (!m_stopping) {
        m_sweepWake.wait_for(lock, std::chrono::milliseconds(periodMs));
        if (m_stopping) break;
        lock.unlock();
        int64_t now = NowNs();
        for (auto& lane : m_lanes) {
            while (AnswerOneExpired(lane->table, now)) {
            }
        }
        SampleSecond(now);
        lock.lock();
    }
    if (m_spare != nullptr) {
        m_spare->Release();
        m_spare = nullptr;
    }
}

// Sweeper thread: closes the seconds that have passed and tells of the
// refusals of the last one.
void CNatsBridge::SampleSecond(int64_t nowNs) {
    const int64_t secondsDone = (nowNs - m_startNs) / 1000000000;
    while (static_cast<int64_t>(m_seconds.size()) < secondsDone && m_seconds.size() < kMaxSeconds) {
        const LinkFigures link = m_connection.Link();
        BridgeSecond total;
        total.answered = m_answered.load(std::memory_order_relaxed);
        total.timed_out = m_timedOut.load(std::memory_order_relaxed);
        total.refused =
            m_refused.load(std::memory_order_relaxed) + m_refusedByServe.load(std::memory_order_relaxed);
        total.disconnects = link.disconnects;
        total.reconnects = link.reconnects;
        BridgeSecond one;
        one.answered = total.answered - m_sampled.answered;
        one.timed_out = total.timed_out - m_sampled.timed_out;
        one.refused = total.refused - m_sampled.refused;
        one.disconnects = total.disconnects - m_sampled.disconnects;
        one.reconnects = total.reconnects - m_sampled.reconnects;
        m_sampled = total;
        {
            std::lock_guard<std::mutex> lock(m_secondsMutex);
            m_seconds.push_back(one);
        }
        const uint64_t refused = m_refused.load(std::memory_order_relaxed);
        if (refused > m_refusedNoticed && !m_stopped.load(std::memory_order_acquire))
            Notice("NATS: %llu requests refused in second %zu (no connection)",
                   static_cast<unsigned long long>(refused - m_refusedNoticed), m_seconds.size());
        m_refusedNoticed = refused;
    }
}

std::vector<BridgeSecond> CNatsBridge::PerSecond() const {
    std::lock_guard<std::mutex> lock(m_secondsMutex);
    return m_seconds;
}

void CNatsBridge::Notice(const char* format, ...) {
    if (m_options.notices == nullptr) return;
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // One call, so that lines of several threads never mix.
    std::fprintf(m_options.notices, "%s%s\n", m_options.notice_prefix.c_str(), text);
}

int32_t CNatsBridge::Stop() {
    if (m_stopped.exchange(true)) return 0;
    while (m_delivering.load() != 0) std::this_thread::yield();
    // Deliver refuses from here on. Replies still on their way settle their
    // requests' counts (not delivered), for a bounded while, so that the
    // counts of the serve processes and of this side add up.
    const auto drainEnd = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(std::min<int32_t>(m_options.timeout_ms, 1000));
    while (Outstanding() > 0 && std::chrono::steady_clock::now() < drainEnd)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    {
        std::lock_guard<std::mutex> lock(m_sweepMutex);
        m_stopping = true;
    }
    m_sweepWake.notify_all();
    if (m_sweeper.joinable()) m_sweeper.join();
    m_readerStop.store(true, std::memory_order_release);
    for (auto& lane : m_lanes) {
        if (lane->thread.joinable()) lane->thread.join();
    }
    m_connection.Shut();
    for (auto& lane : m_lanes) {
        if (lane->subscription != nullptr) {
            natsSubscription_Destroy(lane->subscription);
            lane->subscription = nullptr;
        }
    }
    m_connection.Close();
    for (auto& lane : m_lanes) m_droppedAtStop.fetch_add(lane->table.Clear(), std::memory_order_relaxed);
    return 0;
}

void CNatsBridge::OnDisconnected(void* closure) {
    auto* self = static_cast<CNatsBridge*>(closure);
    self->Notice("NATS: disconnected from %s; reconnecting", self->m_displayUrl.c_str());
}

void CNatsBridge::OnReconnected(void* closure) {
    auto* self = static_cast<CNatsBridge*>(closure);
    self->Notice("NATS: reconnected to %s (%.1f s without a link so far)", self->m_displayUrl.c_str(),
                 static_cast<double>(self->m_connection.Link().disconnected_ns) / 1e9);
}

void CNatsBridge::OnLost(void* closure) {
    auto* self = static_cast<CNatsBridge*>(closure);
    self->Notice("NATS: the connection to %s is closed for good (reconnects used up)",
                 self->m_displayUrl.c_str());
}

plexa_host::CLatencyHistogram CNatsBridge::RoundTrips() const {
    plexa_host::CLatencyHistogram histogram;
    for (const auto& lane : m_lanes) lane->roundTrips.AddTo(histogram);
    return histogram;
}

plexa_host::CLatencyHistogram CNatsBridge::FromIntendedStart() const {
    plexa_host::CLatencyHistogram histogram;
    for (const auto& lane : m_lanes) lane->fromIntended.AddTo(histogram);
    return histogram;
}

plexa_host::CLatencyHistogram CNatsBridge::PacedRoundTrips() const {
    plexa_host::CLatencyHistogram histogram;
    for (const auto& lane : m_lanes) lane->pacedTrips.AddTo(histogram);
    return histogram;
}

bool CNatsBridge::Connected() const { return !m_stopped.load() && m_connection.Connected(); }

BridgeStats CNatsBridge::Stats() const {
    BridgeStats s;
    s.published = m_published.load(std::memory_order_relaxed);
    s.answered = m_answered.load(std::memory_order_relaxed);
    s.registrations = m_registrations.load(std::memory_order_relaxed);
    s.timed_out = m_timedOut.load(std::memory_order_relaxed);
    s.late = m_late.load(std::memory_order_relaxed);
    s.refused = m_refused.load(std::memory_order_relaxed);
    s.undeliverable = m_undeliverable.load(std::memory_order_relaxed);
    s.malformed = m_malformed.load(std::memory_order_relaxed);
    s.no_responders = m_noResponders.load(std::memory_order_relaxed);
    s.dropped_at_stop = m_droppedAtStop.load(std::memory_order_relaxed);
    s.answered_at_stop = m_answeredAtStop.load(std::memory_order_relaxed);
    s.outstanding = Outstanding();
    s.refused_by_serve = m_refusedByServe.load(std::memory_order_relaxed);
    const LinkFigures link = m_connection.Link();
    s.disconnects = link.disconnects;
    s.reconnects = link.reconnects;
    s.disconnected_s = static_cast<double>(link.disconnected_ns) / 1e9;
    s.lost = link.lost;
    return s;
}

int32_t CNatsBridge::SetPrevious(IMessageService* service) {
    m_previous = service;
    return 0;
}
// Nothing lies beyond the bridge in this process: the far side is the
// subject's subscribers.
int32_t CNatsBridge::SetNext(IMessageService*) { return 0; }
int32_t CNatsBridge::Unlink() {
    m_previous = nullptr;
    return 0;
}
const char* CNatsBridge::GetName() { return m_name.c_str(); }
const char* CNatsBridge::SetName(const char* name) {
    if (name != nullptr) m_name.assign(name, strnlen(name, 261));
    return m_name.c_str();
}
int32_t CNatsBridge::GetStatus() { return 0; }
int32_t CNatsBridge::StatusHookA() { return 0; }
int32_t CNatsBridge::StatusHookB() { return 0; }
int32_t CNatsBridge::SetOtherDependency(const char*, IKnown*, void*) { return 0; }
int32_t CNatsBridge::Initialise() { return 0; }
int32_t CNatsBridge::Start() { return 0; }
void CNatsBridge::OnEvent4() {}
void CNatsBridge::OnEvent3() {}
int32_t CNatsBridge::HandleManagement(IRecordUnpacker*, IRecordPacker*, void*) { return 0; }
// The bridge has no workers; a message handed here is the handler's, so
// it ends here.
int32_t CNatsBridge::HandleMessage(IEsbMessage* message, IMessageService*, int32_t) {
    if (message != nullptr) message->Release();
    return 0;
}
int32_t CNatsBridge::Forward(IEsbMessage*, IMessageService*) { return 1; }

}  // namespace plexa_nats
