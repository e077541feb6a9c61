#include "host/esb/esb_queue.h"

#include <chrono>
#include <thread>

#include "host/esb/esb_message.h"
#include "host/esb/idle_timer_slack.h"
#include "plexa_os/word_wait.h"

namespace plexa_host {

namespace {
// How long an idle taker spins before it sleeps: long enough to catch the
// next entry of a busy putter, short enough to cost nothing when idle. Only
// takers with a spin place (plexa_os's SpinTicket) spin at all, and they
// yield now and then, so that a spin never keeps a ready putter off a core.
constexpr int64_t kSpinNs = 30000;

// Whether this thread's timed sleeps have the idle slack (a thread may take from several queues).
thread_local bool t_idleSlack = false;

// Stands in the slot of a wake-up entry.
char g_wakeUp;
IEsbMessage* const kWakeUp = reinterpret_cast<IEsbMessage*>(&g_wakeUp);
}  // namespace

CEsbQueue::CEsbQueue(CMessageFactory* factory) : m_factory(factory) {}

CEsbQueue::~CEsbQueue() { ReleaseAll(); }

int32_t CEsbQueue::QueryInterface(const char* /*id*/, void** out) {
    if (out != nullptr) *out = nullptr;
    return 0;
}

int32_t CEsbQueue::SetCapacity(int32_t capacity) {
    m_capacity.store(capacity < 0 ? 0 : capacity, std::memory_order_relaxed);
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

int32_t CEsbQueue::Count() {
    // The taken count first: every entry it includes is in the put count.
    const int64_t done = m_done.load();
    const int64_t queued = m_puts.load() - done;
    return queued > INT32_MAX ? INT32_MAX : static_cast<int32_t>(queued);
}

int32_t CEsbQueue::DoneCount() {
    return static_cast<int32_t>(m_done.load(std::memory_order_relaxed) -
                                m_discarded.load(std::memory_order_relaxed));
}

int64_t CEsbQueue::FreshDone() {
    const int64_t done = m_done.load(std::memory_order_acquire);
    if (m_doneSeen.load(std::memory_order_acquire) < done) m_doneSeen.store(done, std::memory_order_release);
    return done;
}

void CEsbQueue::NotePeak(int64_t putsAfter) {
    int32_t peak = m_peak.load(std::memory_order_relaxed);
    if (putsAfter - m_doneSeen.load(std::memory_order_acquire) <= peak) return;
    const int64_t queued = putsAfter - FreshDone();
    const int32_t count = queued > INT32_MAX ? INT32_MAX : static_cast<int32_t>(queued);
    while (count > peak && !m_peak.compare_exchange_weak(peak, count, std::memory_order_relaxed)) {
    }
}

bool CEsbQueue::Reserve(bool isMessage) {
    const int32_t capacity = isMessage ? m_capacity.load(std::memory_order_relaxed) : 0;
    if (capacity == 0) {
        NotePeak(m_puts.fetch_add(1) + 1);
        return true;
    }
    const int32_t steps = m_maxDelay.load(std::memory_order_relaxed);
    int32_t waited = 0;
    int64_t puts = m_puts.load();
    for (;;) {
        if (puts - m_doneSeen.load(std::memory_order_acquire) >= capacity && puts - FreshDone() >= capacity) {
            if (waited >= steps || m_waitsEnded.load(std::memory_order_relaxed)) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ++waited;
            puts = m_puts.load();
            continue;
        }
        if (m_puts.compare_exchange_weak(puts, puts + 1)) break;
    }
    NotePeak(puts + 1);
    return true;
}

namespace {
// Threads take lanes in the order they first put.
std::atomic<uint32_t> g_nextThreadOrdinal{0};
thread_local const uint32_t t_threadOrdinal = g_nextThreadOrdinal.fetch_add(1, std::memory_order_relaxed);
}  // namespace

int32_t CEsbQueue::Put(IEsbMessage* message, IMessageService* sender) {
    const bool isMessage = message != nullptr;
    if (isMessage && m_refuseEvery.load(std::memory_order_relaxed) != 0 && InjectedRefusal()) {
        Refuse();
        return 1;
    }
    if (!Reserve(isMessage)) {
        Refuse();
        return 1;
    }
    if (!m_lanes[t_threadOrdinal % kLanes].Push(isMessage ? message : kWakeUp, sender)) {
        m_puts.fetch_sub(1);
        Refuse();
        return 2;
    }
    WakeTaker();
    return 0;
}

// Pairs with the taker's announce-then-recheck in WaitAndPop: the put count
// was raised before this reads the sleep word, and the taker raises the word
// before it reads the put count, so one of the two sees the other.
void CEsbQueue::WakeTaker() {
    if (m_takerSleeps.load() != 0 && m_takerSleeps.exchange(0) != 0) PLEXA2::detail::WakeOne(m_takerSleeps);
}

// The taker's side. False while every lane is empty or its putter is still
// writing the entry.
bool CEsbQueue::TryPop(IEsbMessage** message, IMessageService** sender) {
    IEsbMessage* found = nullptr;
    for (int visited = 0; visited <= kLanes; ++visited) {
        if (m_burst < kBurst && m_lanes[m_takerLane].Pop(&found, sender)) {
            ++m_burst;
            m_done.store(m_done.load(std::memory_order_relaxed) + 1, std::memory_order_release);
            *message = found == kWakeUp ? nullptr : found;
            return true;
        }
        m_takerLane = (m_takerLane + 1) % kLanes;
        m_burst = 0;
    }
    return false;
}

bool CEsbQueue::WaitAndPop(int32_t ms, IEsbMessage** message, IMessageService** sender) {
    const int64_t done = m_done.load(std::memory_order_relaxed);
    auto pending = [&] { return m_puts.load() > done; };
    if (ms == 0) {
        // No wait, but an entry whose putter is mid-way is as good as there.
        while (pending()) {
            if (TryPop(message, sender)) return true;
            std::this_thread::yield();
        }
        return false;
    }
    const int64_t start = EsbNowNs();
    const int64_t deadline = ms < 0 ? -1 : start + static_cast<int64_t>(ms) * 1000000;
    const int64_t spinEnd = start + kSpinNs;
    if (!m_idle) {
        // An idle taker sleeps at once: thousands of idle workers spinning starve the rest.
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
    }
    for (;;) {
        m_takerSleeps.store(1);
        if (pending()) {
            m_takerSleeps.store(0, std::memory_order_relaxed);
            if (TryPop(message, sender)) return true;
            std::this_thread::yield();
            continue;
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
        PLEXA2::detail::WaitOnWord(m_takerSleeps, 1, std::chrono::nanoseconds(remaining));
        m_takerSleeps.store(0, std::memory_order_relaxed);
        if (TryPop(message, sender)) return true;
    }
}

IEsbMessage* CEsbQueue::Take(int32_t ms, IMessageService** sender) {
    IEsbMessage* message = nullptr;
    IMessageService* from = nullptr;
    m_idle = !TryPop(&message, &from) && !WaitAndPop(ms, &message, &from);
    if (!m_idle && t_idleSlack) {
        SetIdleTimerSlack(false);
        t_idleSlack = false;
    }
    if (m_idle) {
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
    while (m_puts.load() > m_done.load(std::memory_order_relaxed)) {
        IEsbMessage* message = nullptr;
        IMessageService* sender = nullptr;
        if (!TryPop(&message, &sender)) {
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
