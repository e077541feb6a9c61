#include "host/bridge/request_bridge.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>

#include "host/esb/esb_message.h"
#include "interfaces/iesb_message.h"
#include "interfaces/imessage_factory.h"
#include "interfaces/message_layout.h"

namespace plexa_bridge {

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

bool IsRegistration(IEsbMessage* message) {
    const plexa_host::CEsbMessage* m = plexa_host::CEsbMessage::FromInterface(message);
    return m != nullptr && plexa_layout::IsRegistration(m->Kind(), m->Code());
}

}  // namespace

// One serve's figures: counted by the reply threads, read by anyone.
struct CRequestBridge::HostSlot {
    explicit HostSlot(size_t lanes) : roundTrips(new plexa_host::CLatencyRecorder[lanes]) {}
    std::string name;
    std::atomic<uint64_t> answered{0};
    std::atomic<uint64_t> late{0};
    std::atomic<uint64_t> refused{0};
    std::unique_ptr<plexa_host::CLatencyRecorder[]> roundTrips;  // one per reply lane
    // Its last reply's time and the bridge's answers then (reply threads);
    // its longest silence while the others answered (sweeper).
    std::atomic<int64_t> lastNs{0};
    std::atomic<uint64_t> answeredThen{0};
    std::atomic<int64_t> silentNs{0};
    std::atomic<int64_t> silentFromNs{0};
};

void CRequestBridge::Heard(HostSlot* host, int64_t nowNs) {
    if (host == nullptr) return;
    host->lastNs.store(nowNs, std::memory_order_relaxed);
    host->answeredThen.store(m_answered.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

// Sweeper thread: a serve that answers nothing while the others answer has
// stalled (cut off, hung); its longest such stretch is kept.
void CRequestBridge::WatchSilences(int64_t nowNs) {
    const int count = m_hostCount.load(std::memory_order_acquire);
    const uint64_t answered = m_answered.load(std::memory_order_relaxed);
    for (int i = 0; i < count; ++i) {
        HostSlot* h = m_hosts[i].get();
        const int64_t last = h->lastNs.load(std::memory_order_relaxed);
        const int64_t gap = nowNs - last;
        const uint64_t then = h->answeredThen.load(std::memory_order_relaxed);
        if (last == 0 || gap < kSilentNs || answered < then + kOthersAnswered) continue;
        if (gap <= h->silentNs.load(std::memory_order_relaxed)) continue;
        h->silentNs.store(gap, std::memory_order_relaxed);
        h->silentFromNs.store(last, std::memory_order_relaxed);
    }
}

void CRequestBridge::MarkRunStart() { m_runStartNs.store(NowNs(), std::memory_order_relaxed); }

// A reply lane: the requests whose replies come on one of the transport's
// reply threads, and what that thread records.
struct CRequestBridge::ReplyLane {
    size_t index = 0;
    COutstandingTable table;
    // The reply thread's own: only it records and looks up.
    plexa_host::CLatencyRecorder roundTrips;
    plexa_host::CLatencyRecorder fromIntended;  // paced requests: from the intended start
    plexa_host::CLatencyRecorder pacedTrips;    // paced requests: the round trip alone
    HostSlot* lastHost = nullptr;
    std::vector<char> requestBytes;  // a target's answer is built from the request's bytes
};

CRequestBridge* CRequestBridge::Create(std::unique_ptr<RequestTransport> transport,
                                       const BridgeSettings& settings, IMessageFactory* factory,
                                       std::string* error) {
    if (transport == nullptr) {
        *error = "the bridge needs a transport";
        return nullptr;
    }
    auto* bridge = new CRequestBridge(std::move(transport), settings, factory);
    if (!bridge->Open(error)) {
        bridge->Release();
        return nullptr;
    }
    return bridge;
}

CRequestBridge::CRequestBridge(std::unique_ptr<RequestTransport> transport, const BridgeSettings& settings,
                               IMessageFactory* factory)
    : CMessageServiceBase("bridge"),
      m_transport(std::move(transport)),
      m_settings(settings),
      m_factory(factory),
      m_timeoutNs(static_cast<int64_t>(settings.timeout_ms) * 1000000),
      m_registration(settings.mode == RequestMode::kServe ? int64_t{settings.registration_wait_ms} * 1000000
                                                          : 0) {
    // Never grown past this, so the reply threads read the slots made so
    // far without a lock while another one adds a slot.
    m_hosts.reserve(kMaxHosts);
}

CRequestBridge::~CRequestBridge() { Stop(); }

bool CRequestBridge::Open(std::string* error) {
    if (m_factory == nullptr) {
        *error = "the bridge needs a message factory";
        return false;
    }
    if (m_settings.timeout_ms <= 0) {
        *error = "the bridge's time-out must be above 0 ms";
        return false;
    }
    if (m_settings.reply_threads < 1 || m_settings.reply_threads > kMaxReplyThreads) {
        *error = "the bridge's reply threads must lie between 1 and " + std::to_string(kMaxReplyThreads);
        return false;
    }
    m_startNs = NowNs();
    for (int32_t i = 0; i < m_settings.reply_threads; ++i) {
        auto lane = std::make_unique<ReplyLane>();
        lane->index = static_cast<size_t>(i);
        m_lanes.push_back(std::move(lane));
    }
    if (!m_transport->Open(m_lanes.size(), m_settings.mode, this, error)) return false;
    m_sweeper = std::thread([this] { SweepLoop(); });
    return true;
}

int32_t CRequestBridge::Release() {
    delete this;
    return 1;
}

IMessageService* CRequestBridge::AnswerTarget(IMessageService* sender) const {
    return sender != nullptr ? sender : Previous();
}

// Each calling thread deals its requests out in turn, on a count of its
// own, so that the senders share no counter and every reply thread gets
// its part.
CRequestBridge::ReplyLane* CRequestBridge::LaneForNextRequest() {
    thread_local uint32_t turn = 0;
    return m_lanes[turn++ % m_lanes.size()].get();
}

size_t CRequestBridge::Outstanding() const {
    size_t n = 0;
    for (const auto& lane : m_lanes) n += lane->table.Outstanding();
    return n;
}

// A service of the user's knows nothing of the client's registration: the
// bridge answers it as a serve would, so the test starts.
int32_t CRequestBridge::AnswerRegistrationHere(IEsbMessage* message, IMessageService* sender) {
    message->Field(plexa_layout::kTagAnswerMark)->PutInt(plexa_layout::kRegistrationAnswerMark, 0);
    message->Field(plexa_layout::kTagAnswerCode)->PutInt(plexa_layout::kRegistrationAnswerCode, 0);
    IMessageService* target = AnswerTarget(sender);
    if (target == nullptr || target->Deliver(message, this) != 0) {
        m_undeliverable.fetch_add(1, std::memory_order_relaxed);
        message->Release();
        return 0;
    }
    m_answered.fetch_add(1, std::memory_order_relaxed);
    m_registrations.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

int32_t CRequestBridge::Deliver(IEsbMessage* message, IMessageService* sender) {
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
    const bool target = m_settings.mode == RequestMode::kTarget;
    if (target && !m_stopped.load() && IsRegistration(message))
        return AnswerRegistrationHere(message, sender);
    // Without a link (reconnecting, or lost until the run ends) a short wait
    // instead of an at once refusal: the sender would otherwise spin
    // through refusals as fast as it can.
    for (int32_t waited = 0; waited < kDisconnectedWaitMs && !m_stopped.load() && !m_transport->Connected();
         ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (m_stopped.load() || !m_transport->Connected()) {
        m_refused.fetch_add(1, std::memory_order_relaxed);
        return kRefusedNoConnection;
    }
    int32_t length = 0;
    const void* bytes = message->Serialize(&length);
    if (bytes == nullptr || length < 0) {
        m_refused.fetch_add(1, std::memory_order_relaxed);
        return kRefusedSerialise;
    }
    // What goes out: the whole request for a serve; its body (or the fixed
    // payload) for the user's service.
    const void* payload = bytes;
    int32_t payloadLength = length;
    if (target) {
        if (!m_settings.payload.empty()) {
            payload = m_settings.payload.data();
            payloadLength = static_cast<int32_t>(m_settings.payload.size());
        } else {
            payload = message->Field(plexa_layout::kTagBody)->BytesAt(&payloadLength, 0);
            if (payload == nullptr || payloadLength < 0) payloadLength = 0;
        }
    }
    int64_t now = NowNs();
    // A registration that is sent again waits for its answer the whole bound. (The table's
    // deadlines keep their order: the client sends nothing else before it is answered.)
    const bool retried = m_registration.BoundNs() > 0 && ours != nullptr &&
                         plexa_layout::IsRegistration(ours->Kind(), ours->Code());
    ReplyLane* lane = LaneForNextRequest();
    COutstandingTable::RequestId id = lane->table.Add(
        AnswerTarget(sender), bytes, length, now, now + (retried ? m_registration.BoundNs() : m_timeoutNs),
        ours != nullptr ? ours->IntendedStartNs() : 0);
    if (retried) m_registration.Sent(lane->index, id, payload, payloadLength, now);
    if (!m_transport->Publish(lane->index, id, payload, payloadLength)) {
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

void CRequestBridge::OnMalformed() { m_malformed.fetch_add(1, std::memory_order_relaxed); }

// The request stays outstanding and its time-out answers it.
void CRequestBridge::OnNoResponders() {
    m_noResponders.fetch_add(1, std::memory_order_relaxed);
    m_registration.NobodyListened();
}

// The far side would not take the request: it goes back marked, so the
// client's window goes on; a refused registration is not answered.
void CRequestBridge::HandBackRefused(ReplyLane*, IEsbMessage* answer, const COutstandingTable::Taken& taken,
                                     bool registration) {
    if (registration || m_stopped.load(std::memory_order_acquire)) {
        answer->Release();
        return;
    }
    answer->Field(plexa_layout::kTagTimedOut)->PutInt(2, 0);
    if (taken.answer_to == nullptr || taken.answer_to->Deliver(answer, this) != 0) {
        m_undeliverable.fetch_add(1, std::memory_order_relaxed);
        answer->Release();
    }
}

void CRequestBridge::OnRefusedByBroker(size_t laneIndex, uint64_t id) {
    ReplyLane* lane = m_lanes[laneIndex].get();
    // Taken first, so that the request is never taken without a message to answer it.
    IEsbMessage* answer = m_factory->NewMessage();
    if (answer == nullptr) return;  // its time-out answers it
    COutstandingTable::Taken taken;
    std::vector<char> bytes;
    if (!lane->table.TakeForReply(id, &taken, &bytes)) {
        answer->Release();
        return;
    }
    // Counted also once the client has stopped, so the counts agree.
    m_refusedByBroker.fetch_add(1, std::memory_order_relaxed);
    if (answer->Load(bytes.data(), static_cast<int32_t>(bytes.size())) != 0) {
        answer->Release();
        return;
    }
    HandBackRefused(lane, answer, taken, IsRegistration(answer));
}

void CRequestBridge::OnReply(size_t laneIndex, const Reply& reply) {
    ReplyLane* lane = m_lanes[laneIndex].get();
    const bool target = m_settings.mode == RequestMode::kTarget;
    // The answer is built before the request is taken: without a message
    // or with a reply that does not load, the request stays outstanding
    // and its time-out still answers it.
    IEsbMessage* answer = m_factory->NewMessage();
    if (answer == nullptr) {
        m_undeliverable.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (!target && answer->Load(reply.data, reply.length) != 0) {
        m_malformed.fetch_add(1, std::memory_order_relaxed);
        answer->Release();
        return;
    }
    HostSlot* host = reply.host != nullptr ? HostOf(lane, reply.host, reply.host_length) : nullptr;
    COutstandingTable::Taken taken;
    if (!lane->table.TakeForReply(reply.id, &taken, target ? &lane->requestBytes : nullptr)) {
        answer->Release();
        Heard(host, NowNs());
        // A registration sent again may be answered twice: that is no late reply.
        if (m_registration.AnsweredBefore(reply.id)) {
            m_registrationRepeats.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        m_late.fetch_add(1, std::memory_order_relaxed);
        if (host != nullptr) host->late.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // Whatever the user's service said, the client's answer is its request.
    if (target &&
        answer->Load(lane->requestBytes.data(), static_cast<int32_t>(lane->requestBytes.size())) != 0) {
        m_malformed.fetch_add(1, std::memory_order_relaxed);
        answer->Release();
        return;
    }
    const bool registration = IsRegistration(answer);
    if (registration) m_registration.Answered();
    if (reply.refused) {
        Heard(host, NowNs());
        // Counted also once the client has stopped, so both sides agree.
        m_refusedByServe.fetch_add(1, std::memory_order_relaxed);
        if (host != nullptr) host->refused.fetch_add(1, std::memory_order_relaxed);
        HandBackRefused(lane, answer, taken, registration);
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
    Heard(host, replyNs);
    if (registration) m_registrations.fetch_add(1, std::memory_order_relaxed);
}

CRequestBridge::HostSlot* CRequestBridge::HostOf(ReplyLane* lane, const char* name, size_t length) {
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

std::vector<ServeHostFigures> CRequestBridge::Hosts() const {
    std::lock_guard<std::mutex> lock(m_hostMutex);
    std::vector<ServeHostFigures> out;
    for (const auto& slot : m_hosts) {
        ServeHostFigures f;
        f.name = slot->name;
        f.answered = slot->answered.load(std::memory_order_relaxed);
        f.late = slot->late.load(std::memory_order_relaxed);
        f.refused = slot->refused.load(std::memory_order_relaxed);
        for (size_t i = 0; i < m_lanes.size(); ++i) slot->roundTrips[i].AddTo(f.round_trips);
        const int64_t silent = slot->silentNs.load(std::memory_order_relaxed);
        if (silent > 0) {
            const int64_t runStart = m_runStartNs.load(std::memory_order_relaxed);
            f.silent_s = static_cast<double>(silent) / 1e9;
            f.silent_from_s = static_cast<double>(slot->silentFromNs.load(std::memory_order_relaxed) -
                                                  (runStart ? runStart : m_startNs)) /
                              1e9;
        }
        out.push_back(std::move(f));
    }
    return out;
}

bool CRequestBridge::AnswerOneExpired(COutstandingTable& table, int64_t nowNs) {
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
    const bool registration = loaded && IsRegistration(answer);
    if (registration && m_registration.Expire())
        Notice(
            "error: no serve answered the registration on %s within %g s (%llu no-responders notices); is "
            "a serve answering %s?",
            Destination().c_str(), static_cast<double>(m_registration.BoundNs()) / 1e9,
            static_cast<unsigned long long>(m_noResponders.load(std::memory_order_relaxed)),
            Destination().c_str());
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

void CRequestBridge::SweepLoop() {
    // A quarter of the time-out keeps a timed-out answer at most 25% late,
    // bounded so a long time-out still sweeps often enough to stop quickly.
    int64_t periodMs = m_settings.timeout_ms / 4;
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
        SendRegistrationAgain(now);
        WatchSilences(now);
        NoticeRefusals(now);
        lock.lock();
    }
    if (m_spare != nullptr) {
        m_spare->Release();
        m_spare = nullptr;
    }
}

// Sweeper thread: the registration once more, when it is due.
void CRequestBridge::SendRegistrationAgain(int64_t nowNs) {
    RegistrationRetry::Send send;
    if (m_stopped.load(std::memory_order_acquire) || !m_transport->Connected() ||
        !m_registration.Due(nowNs, &send))
        return;
    m_transport->Publish(send.lane, send.id, send.bytes.data(), static_cast<int32_t>(send.bytes.size()));
}

std::string CRequestBridge::Failure() const {
    if (!m_registration.Failed()) return {};
    char text[256];
    std::snprintf(text, sizeof text, "no serve answered the registration on %s within %g s",
                  Destination().c_str(), static_cast<double>(m_registration.BoundNs()) / 1e9);
    return text;
}

// Sweeper thread: tells once a second of the requests refused for want of
// a connection. (The run's series holds the bridge's counts second by
// second: BridgeSeriesCounts.)
void CRequestBridge::NoticeRefusals(int64_t nowNs) {
    const int64_t secondsDone = (nowNs - m_startNs) / 1000000000;
    if (secondsDone <= m_secondsNoticed) return;
    m_secondsNoticed = secondsDone;
    const uint64_t refused = m_refused.load(std::memory_order_relaxed);
    if (refused > m_refusedNoticed && !m_stopped.load(std::memory_order_acquire))
        Notice("%s: %llu requests refused in second %lld (no connection)", Names().label,
               static_cast<unsigned long long>(refused - m_refusedNoticed),
               static_cast<long long>(secondsDone));
    m_refusedNoticed = refused;
}

void CRequestBridge::Notice(const char* format, ...) {
    if (m_settings.notices == nullptr) return;
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // One call, so that lines of several threads never mix.
    std::fprintf(m_settings.notices, "%s%s\n", m_settings.notice_prefix.c_str(), text);
}

void CRequestBridge::OnLinkEvent(LinkEvent event) {
    const char* label = Names().label;
    const char* url = DisplayUrl().c_str();
    switch (event) {
        case LinkEvent::kDisconnected:
            Notice("%s: disconnected from %s; reconnecting", label, url);
            break;
        case LinkEvent::kReconnected:
            Notice("%s: reconnected to %s (%.1f s without a link so far)", label, url,
                   static_cast<double>(m_transport->Link().disconnected_ns) / 1e9);
            break;
        case LinkEvent::kLost:
            Notice("%s: the connection to %s is closed for good (reconnects used up)", label, url);
            break;
    }
}

int32_t CRequestBridge::Stop() {
    if (m_stopped.exchange(true)) return 0;
    while (m_delivering.load() != 0) std::this_thread::yield();
    // Deliver refuses from here on. Replies still on their way settle their
    // requests' counts (not delivered), for a bounded while, so that the
    // counts of the serve processes and of this side add up.
    const auto drainEnd = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(std::min<int32_t>(m_settings.timeout_ms, 1000));
    while (Outstanding() > 0 && std::chrono::steady_clock::now() < drainEnd)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    {
        std::lock_guard<std::mutex> lock(m_sweepMutex);
        m_stopping = true;
    }
    m_sweepWake.notify_all();
    if (m_sweeper.joinable()) m_sweeper.join();
    m_transport->StopReplies();
    m_transport->Close();
    for (auto& lane : m_lanes) m_droppedAtStop.fetch_add(lane->table.Clear(), std::memory_order_relaxed);
    return 0;
}

plexa_host::CLatencyHistogram CRequestBridge::RoundTrips() const {
    plexa_host::CLatencyHistogram histogram;
    for (const auto& lane : m_lanes) lane->roundTrips.AddTo(histogram);
    return histogram;
}

plexa_host::CLatencyHistogram CRequestBridge::FromIntendedStart() const {
    plexa_host::CLatencyHistogram histogram;
    for (const auto& lane : m_lanes) lane->fromIntended.AddTo(histogram);
    return histogram;
}

plexa_host::CLatencyHistogram CRequestBridge::PacedRoundTrips() const {
    plexa_host::CLatencyHistogram histogram;
    for (const auto& lane : m_lanes) lane->pacedTrips.AddTo(histogram);
    return histogram;
}

bool CRequestBridge::Connected() const { return !m_stopped.load() && m_transport->Connected(); }

BridgeStats CRequestBridge::Stats() const {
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
    s.registration_resends = m_registration.Resends();
    s.registration_repeats = m_registrationRepeats.load(std::memory_order_relaxed);
    s.dropped_at_stop = m_droppedAtStop.load(std::memory_order_relaxed);
    s.answered_at_stop = m_answeredAtStop.load(std::memory_order_relaxed);
    s.outstanding = Outstanding();
    s.refused_by_serve = m_refusedByServe.load(std::memory_order_relaxed);
    s.refused_by_broker = m_refusedByBroker.load(std::memory_order_relaxed);
    const LinkFigures link = m_transport->Link();
    s.disconnects = link.disconnects;
    s.reconnects = link.reconnects;
    s.disconnected_s = static_cast<double>(link.disconnected_ns) / 1e9;
    s.lost = link.lost;
    return s;
}

}  // namespace plexa_bridge
