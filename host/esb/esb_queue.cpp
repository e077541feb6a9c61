#include "host/esb/esb_queue.h"

#include <chrono>
#include <new>
#include <thread>

#include "host/esb/esb_message.h"
#include "host/esb/idle_timer_slack.h"
#include "host/esb/message_factory.h"
#include "plexa_os/word_wait.h"

namespace plexa_host {

namespace {
// How long a taker that had work spins before it sleeps: long enough to
// catch the next entry of a busy putter, short enough to cost nothing when
// idle. Only takers with a spin place (plexa_os's SpinTicket) spin at all,
// and they yield now and then, so that a spin never keeps a ready putter off
// a core.
constexpr int64_t kSpinNs = 30000;
// How long a taker without a spin place yields before it sleeps: about what
// a sleep and its wake-up cost the two threads.
constexpr int64_t kYieldNs = 50000;

// Whether this thread's timed sleeps have the idle slack (a thread may take from several queues).
thread_local bool t_idleSlack = false;

// Threads take ordinals in the order they first put or take; 0 is "none yet".
std::atomic<uint32_t> g_lastThreadOrdinal{0};
thread_local uint32_t t_threadOrdinal = 0;

uint32_t ThreadOrdinal() {
    uint32_t ordinal = t_threadOrdinal;
    if (ordinal == 0) {
        ordinal = g_lastThreadOrdinal.fetch_add(1, std::memory_order_relaxed) + 1;
        t_threadOrdinal = ordinal;
    }
    return ordinal;
}

int32_t Clamp32(int64_t n) { return n > INT32_MAX ? INT32_MAX : n < 0 ? 0 : static_cast<int32_t>(n); }
}  // namespace

char CEsbQueue::s_wakeUp;

CEsbQueue::CEsbQueue(CMessageFactory* factory) : m_factory(factory) {}

CEsbQueue::~CEsbQueue() {
    ReleaseAll();
    for (auto& lane : m_lanes) delete lane.load(std::memory_order_relaxed);
}

int32_t CEsbQueue::QueryInterface(const char* /*id*/, void** out) {
    if (out != nullptr) *out = nullptr;
    return 0;
}

int32_t CEsbQueue::SetCapacity(int32_t capacity) {
    if (capacity < 0) capacity = 0;
    // Entries put while the queue was unbounded count from here on.
    if (capacity != 0 && m_capacity.load(std::memory_order_relaxed) == 0)
        m_admitted.store(Written(), std::memory_order_relaxed);
    m_capacity.store(capacity, std::memory_order_relaxed);
    return 0;
}

int32_t CEsbQueue::SetMaxDelay(int32_t steps) {
    m_maxDelay.store(steps < 0 ? 0 : steps, std::memory_order_relaxed);
    return 0;
}

void CEsbQueue::RefuseEveryNthPut(int32_t n) {
    m_putCalls.store(0, std::memory_order_relaxed);
    m_refuseEvery.store(n < 0 ? 0 : n, std::memory_order_relaxed);
}

bool CEsbQueue::InjectedRefusal() {
    const int32_t every = m_refuseEvery.load(std::memory_order_relaxed);
    if (every == 0) return false;
    return (m_putCalls.fetch_add(1, std::memory_order_relaxed) + 1) % every == 0;
}

int64_t CEsbQueue::Written() const {
    int64_t written = 0;
    uint64_t used = m_usedLanes.load(std::memory_order_acquire);
    while (used != 0) {
        const int lane = __builtin_ctzll(used);
        used &= used - 1;
        written += m_lanes[lane].load(std::memory_order_relaxed)->Written();
    }
    return written;
}

int32_t CEsbQueue::Count() {
    // The handed-out count first: every entry it includes was written before.
    const int64_t done = m_done.load();
    return Clamp32(Written() - done);
}

int32_t CEsbQueue::PeakCount() {
    const int32_t now = Count();
    const int32_t peak = m_peak.load(std::memory_order_relaxed);
    return now > peak ? now : peak;
}

int32_t CEsbQueue::DoneCount() {
    return static_cast<int32_t>(m_done.load(std::memory_order_relaxed) -
                                m_discarded.load(std::memory_order_relaxed));
}

void CEsbQueue::NotePeak(int64_t queued) {
    const int32_t count = Clamp32(queued);
    int32_t peak = m_peak.load(std::memory_order_relaxed);
    while (count > peak && !m_peak.compare_exchange_weak(peak, count, std::memory_order_relaxed)) {
    }
}

int64_t CEsbQueue::FreshDone() {
    const int64_t done = m_done.load(std::memory_order_acquire);
    if (m_doneSeen.load(std::memory_order_acquire) < done) m_doneSeen.store(done, std::memory_order_release);
    return done;
}

bool CEsbQueue::Admit() {
    const int32_t capacity = m_capacity.load(std::memory_order_relaxed);
    const int32_t steps = m_maxDelay.load(std::memory_order_relaxed);
    int32_t waited = 0;
    int64_t admitted = m_admitted.load();
    for (;;) {
        if (admitted - m_doneSeen.load(std::memory_order_acquire) >= capacity &&
            admitted - FreshDone() >= capacity) {
            if (waited >= steps || m_waitsEnded.load(std::memory_order_relaxed)) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ++waited;
            admitted = m_admitted.load();
            continue;
        }
        if (m_admitted.compare_exchange_weak(admitted, admitted + 1)) return true;
    }
}

// The first put of this lane's threads: made once, by whichever comes first.
[[gnu::noinline]] CQueueLane* CEsbQueue::MakeLane(uint32_t index) {
    CQueueLane* lane = nullptr;
    // A bounded queue's lane holds at most its bound and the taker's run not
    // yet freed: made at that size, it never grows while the queue is in use.
    int64_t slots = CQueueLane::kFirstRingSlots;
    const int64_t most = m_capacity.load(std::memory_order_relaxed) + kBatch;
    while (slots < most && slots < CQueueLane::kMostFirstRingSlots) slots *= 2;
    auto* made = new (std::nothrow) CQueueLane(slots);
    if (made == nullptr) return nullptr;
    if (!m_lanes[index].compare_exchange_strong(lane, made, std::memory_order_acq_rel)) {
        delete made;
        return lane;
    }
    m_usedLanes.fetch_or(uint64_t{1} << index, std::memory_order_release);
    return made;
}

int32_t CEsbQueue::Put(IEsbMessage* message, IMessageService* sender) {
    const bool isMessage = message != nullptr;
    if (isMessage && m_refuseEvery.load(std::memory_order_relaxed) != 0 && InjectedRefusal()) {
        Refuse();
        return 1;
    }
    const bool bounded = m_capacity.load(std::memory_order_relaxed) != 0;
    if (bounded) {
        if (!isMessage) {
            m_admitted.fetch_add(1);
        } else if (!Admit()) {
            Refuse();
            return 1;
        }
    }
    const uint32_t ordinal = ThreadOrdinal();
    CQueueLane* lane = LaneForPut(ordinal);
    if (lane == nullptr || !lane->Push(isMessage ? message : WakeUpEntry(), sender)) {
        if (bounded) m_admitted.fetch_sub(1);
        Refuse();
        return 2;
    }
    // The taker putting into its own queue: its next take must see this entry
    // in its count, so that a queue used by one thread counts its peak exactly.
    if (ordinal == m_takerOrdinal.load(std::memory_order_relaxed))
        m_lookAgain.store(true, std::memory_order_relaxed);
    WakeTaker();
    return 0;
}

// Pairs with the taker's announce-then-look in WaitAndPop: the entry was
// published (sequentially consistent) before this reads the sleep word, and
// the taker raises the word before it reads the lanes, so one of the two
// sees the other.
void CEsbQueue::WakeTaker() {
    if (m_takerSleeps.load() != 0 && m_takerSleeps.exchange(0) != 0) PLEXA2::detail::WakeOne(m_takerSleeps);
}

bool CEsbQueue::Look() {
    m_lookAgain.store(false, std::memory_order_relaxed);
    // A run cut short by a new look: its entries handed out so far are freed.
    if (m_runLane != nullptr && m_run.pos != m_run.end) m_runLane->EndRun(m_run.pos);
    m_run.pos = m_run.end = 0;
    m_runLane = nullptr;
    m_batchCount = 0;
    m_batchAt = 0;
    int64_t written = 0;
    uint64_t used = m_usedLanes.load(std::memory_order_acquire);
    while (used != 0) {
        const int index = __builtin_ctzll(used);
        used &= used - 1;
        CQueueLane* lane = m_lanes[index].load(std::memory_order_relaxed);
        const int64_t laneWritten = lane->Written();
        written += laneWritten;
        const int64_t head = lane->TakerHead();
        if (laneWritten == head) continue;
        m_batch[m_batchCount++] = LaneBatch{lane, laneWritten - head > kBatch ? head + kBatch : laneWritten};
    }
    if (m_batchCount == 0) return false;
    NotePeak(written - m_done.load(std::memory_order_relaxed));
    return true;
}

bool CEsbQueue::NextRun() {
    if (m_lookAgain.load(std::memory_order_relaxed) && !Look()) return false;
    for (;;) {
        while (m_batchAt < m_batchCount) {
            const LaneBatch& next = m_batch[m_batchAt];
            if (next.lane->BeginRun(next.until, &m_run)) {
                m_runLane = next.lane;
                return true;
            }
            ++m_batchAt;
        }
        if (!Look()) return false;
    }
}

bool CEsbQueue::AnyPutterBusy() const {
    uint64_t used = m_usedLanes.load(std::memory_order_acquire);
    while (used != 0) {
        const int index = __builtin_ctzll(used);
        used &= used - 1;
        if (m_lanes[index].load(std::memory_order_relaxed)->Busy()) return true;
    }
    return false;
}

bool CEsbQueue::WaitAndPop(int32_t ms, bool unlimited, IEsbMessage** message, IMessageService** sender) {
    if (ms == 0) {
        // No wait, but an entry whose putter is mid-way is as good as there.
        while (AnyPutterBusy()) {
            if (TryPop(message, sender)) return true;
            std::this_thread::yield();
        }
        return TryPop(message, sender);
    }
    const int64_t start = EsbNowNs();
    const int64_t deadline = ms < 0 || unlimited ? -1 : start + static_cast<int64_t>(ms) * 1000000;
    if (!m_idle) {
        // An idle taker sleeps at once: thousands of idle workers spinning starve the rest.
        const int64_t spinEnd = start + kSpinNs;
        const PLEXA2::detail::SpinTicket ticket;
        for (uint32_t i = 1; ticket.Granted(); ++i) {
            if (TryPop(message, sender)) return true;
            PLEXA2::detail::CpuPause();
            if ((i & 15) != 0) continue;
            if (EsbNowNs() >= spinEnd) break;
            // With more threads ready than cores the core goes to one of them
            // (a putter, likely); on an idle machine this returns at once.
            std::this_thread::yield();
        }
        if (!ticket.Granted()) {
            // No spin place: more takers wait than there are cores. Giving
            // the core away keeps this taker awake for its next entry without
            // holding a core; sleeping would cost that entry's putter a
            // wake-up through the kernel, and with many more threads than
            // cores nearly every entry one.
            const int64_t yieldEnd = EsbNowNs() + kYieldNs;
            do {
                std::this_thread::yield();
                if (TryPop(message, sender)) return true;
            } while (EsbNowNs() < yieldEnd);
        }
    }
    for (;;) {
        m_takerSleeps.store(1);
        if (TryPop(message, sender)) {
            m_takerSleeps.store(0, std::memory_order_relaxed);
            return true;
        }
        // Announced asleep before this reads the flag, as EndWaits sets it before it reads the word.
        if (m_waitsEnded.load()) {
            m_takerSleeps.store(0, std::memory_order_relaxed);
            return false;
        }
        int64_t remaining = -1;
        if (deadline >= 0) {
            remaining = deadline - EsbNowNs();
            if (remaining <= 0) {
                m_takerSleeps.store(0, std::memory_order_relaxed);
                return false;
            }
        }
        if (m_idle && remaining > 0 && !t_idleSlack) {
            SetIdleTimerSlack(true);
            t_idleSlack = true;
        }
        // A sleeping taker holds no messages of other threads back.
        if (m_factory != nullptr) m_factory->SendHeldMessagesHome();
        PLEXA2::detail::WaitOnWord(m_takerSleeps, 1, std::chrono::nanoseconds(remaining));
        m_takerSleeps.store(0, std::memory_order_relaxed);
        if (TryPop(message, sender)) return true;
    }
}

IEsbMessage* CEsbQueue::Take(int32_t ms, IMessageService** sender) {
    const uint32_t ordinal = ThreadOrdinal();
    if (m_takerOrdinal.load(std::memory_order_relaxed) != ordinal)
        m_takerOrdinal.store(ordinal, std::memory_order_relaxed);
    IEsbMessage* message = nullptr;
    IMessageService* from = nullptr;
    const bool taken = TryPop(&message, &from) || WaitAndPop(ms, m_timedOut && ms > 0, &message, &from);
    m_idle = !taken;
    m_timedOut = !taken && ms > 0 && !m_waitsEnded.load(std::memory_order_relaxed);
    if (taken && t_idleSlack) {
        SetIdleTimerSlack(false);
        t_idleSlack = false;
    }
    if (!taken) {
        message = nullptr;
        from = nullptr;
    }
    if (sender != nullptr) *sender = from;
    return message;
}

void CEsbQueue::EndWaits() {
    m_waitsEnded.store(true);
    WakeTaker();
}

int32_t CEsbQueue::ReleaseAll() {
    int32_t released = 0;
    for (;;) {
        IEsbMessage* message = nullptr;
        IMessageService* sender = nullptr;
        if (!TryPop(&message, &sender)) {
            if (!AnyPutterBusy()) break;
            std::this_thread::yield();
            continue;
        }
        m_discarded.store(m_discarded.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        if (message != nullptr) message->Release();
        ++released;
    }
    return released;
}

}  // namespace plexa_host
