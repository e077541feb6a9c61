#include "host/esb/esb_queue.h"

#include <chrono>
#include <new>
#include <thread>

#include "host/esb/esb_message.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PLEXA_CPU_RELAX() _mm_pause()
#elif defined(__aarch64__)
#define PLEXA_CPU_RELAX() asm volatile("yield")
#else
#define PLEXA_CPU_RELAX() ((void)0)
#endif

namespace plexa_host {

namespace {
// How long an idle taker spins before it sleeps: long enough to catch the
// next entry of a busy putter, short enough to cost nothing when idle.
constexpr int64_t kSpinNs = 30000;
}  // namespace

CEsbQueue::CEsbQueue(CMessageFactory* factory) : m_factory(factory), m_tail(&m_stub), m_head(&m_stub) {}

CEsbQueue::~CEsbQueue() {
    ReleaseAll();
    for (EsbQueueNode* node : m_allNodes) delete node;
}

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
    return static_cast<int32_t>(m_done.load(std::memory_order_relaxed) - m_discarded.load(std::memory_order_relaxed));
}

int64_t CEsbQueue::FreshDone() {
    const int64_t done = m_done.load();
    if (m_doneSeen.load(std::memory_order_relaxed) < done) m_doneSeen.store(done, std::memory_order_relaxed);
    return done;
}

void CEsbQueue::NotePeak(int64_t putsAfter) {
    int32_t peak = m_peak.load(std::memory_order_relaxed);
    if (putsAfter - m_doneSeen.load(std::memory_order_relaxed) <= peak) return;
    const int64_t queued = putsAfter - FreshDone();
    const int32_t count = queued > INT32_MAX ? INT32_MAX : static_cast<int32_t>(queued);
    while (count > peak && !m_peak.compare_exchange_weak(peak, count, std::memory_order_relaxed)) {
    }
}

bool CEsbQueue::ReserveRoom() {
    const int32_t capacity = m_capacity.load(std::memory_order_relaxed);
    if (capacity == 0) {
        NotePeak(m_puts.fetch_add(1) + 1);
        return true;
    }
    const int32_t steps = m_maxDelay.load(std::memory_order_relaxed);
    int32_t waited = 0;
    int64_t puts = m_puts.load();
    for (;;) {
        if (puts - m_doneSeen.load(std::memory_order_relaxed) >= capacity && puts - FreshDone() >= capacity) {
            if (waited >= steps) return false;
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

EsbQueueNode* CEsbQueue::NewPooledNode() {
    std::lock_guard<std::mutex> lock(m_poolMutex);
    if (!m_freeNodes.empty()) {
        EsbQueueNode* node = m_freeNodes.back();
        m_freeNodes.pop_back();
        return node;
    }
    EsbQueueNode* node = new (std::nothrow) EsbQueueNode;
    if (node == nullptr) return nullptr;
    try {
        m_allNodes.push_back(node);
        m_freeNodes.reserve(m_allNodes.size());
    } catch (const std::bad_alloc&) {
        delete node;
        return nullptr;
    }
    node->pooled = true;
    return node;
}

void CEsbQueue::RecyclePooledNode(EsbQueueNode* node) {
    std::lock_guard<std::mutex> lock(m_poolMutex);
    m_freeNodes.push_back(node);  // room reserved when the node was made
}

int32_t CEsbQueue::Put(IEsbMessage* message, IMessageService* sender) {
    EsbQueueNode* node;
    if (message == nullptr) {
        node = NewPooledNode();
        if (node == nullptr) {
            Refuse();
            return 2;
        }
        node->message = nullptr;
        NotePeak(m_puts.fetch_add(1) + 1);
    } else {
        if (m_refuseEvery.load(std::memory_order_relaxed) != 0 && InjectedRefusal()) {
            Refuse();
            return 1;
        }
        CEsbMessage* own = CEsbMessage::FromInterface(message);
        if (own != nullptr) {
            node = &own->m_queueNode;
        } else {
            node = NewPooledNode();
            if (node == nullptr) {
                Refuse();
                return 2;
            }
            node->message = message;
        }
        if (!ReserveRoom()) {
            if (node->pooled) RecyclePooledNode(node);
            Refuse();
            return 1;
        }
    }
    node->sender = sender;
    Push(node);
    WakeTaker();
    return 0;
}

// Pairs with the taker's announce-then-recheck in WaitAndPop: the put count
// was raised before this reads the sleep word, and the taker raises the word
// before it reads the put count, so one of the two sees the other.
void CEsbQueue::WakeTaker() {
    if (m_takerSleeps.value.load() != 0 && m_takerSleeps.value.exchange(0) != 0) m_takerSleeps.WakeOne();
}

void CEsbQueue::Push(EsbQueueNode* node) {
    node->next.store(nullptr, std::memory_order_relaxed);
    EsbQueueNode* previous = m_tail.exchange(node, std::memory_order_acq_rel);
    previous->next.store(node, std::memory_order_release);
}

// The taker's half of an intrusive many-to-one linked queue: the last node
// stays in the queue until a successor arrives, the stub stands in for an
// empty queue. Null while empty or while a putter is between its two steps.
EsbQueueNode* CEsbQueue::TryPop() {
    EsbQueueNode* head = m_head;
    EsbQueueNode* next = head->next.load(std::memory_order_acquire);
    if (head == &m_stub) {
        if (next == nullptr) return nullptr;
        m_head = next;
        head = next;
        next = next->next.load(std::memory_order_acquire);
    }
    if (next != nullptr) {
        m_head = next;
        return head;
    }
    if (m_tail.load(std::memory_order_acquire) != head) return nullptr;
    Push(&m_stub);
    next = head->next.load(std::memory_order_acquire);
    if (next != nullptr) {
        m_head = next;
        return head;
    }
    return nullptr;
}

EsbQueueNode* CEsbQueue::WaitAndPop(int32_t ms) {
    EsbQueueNode* node;
    const int64_t done = m_done.load(std::memory_order_relaxed);
    if (ms == 0) {
        // No wait, but an entry whose putter is mid-way is as good as there.
        while (m_puts.load() > done) {
            if ((node = TryPop()) != nullptr) return node;
            std::this_thread::yield();
        }
        return nullptr;
    }
    const int64_t start = EsbNowNs();
    const int64_t deadline = ms < 0 ? -1 : start + static_cast<int64_t>(ms) * 1000000;
    const int64_t spinEnd = start + kSpinNs;
    for (uint32_t i = 1;; ++i) {
        if (m_puts.load(std::memory_order_relaxed) > done && (node = TryPop()) != nullptr) return node;
        PLEXA_CPU_RELAX();
        if ((i & 63) == 0 && EsbNowNs() >= spinEnd) break;
    }
    for (;;) {
        m_takerSleeps.value.store(1);
        if (m_puts.load() > done) {
            m_takerSleeps.value.store(0, std::memory_order_relaxed);
            if ((node = TryPop()) != nullptr) return node;
            std::this_thread::yield();
            continue;
        }
        int64_t remaining = -1;
        if (deadline >= 0) {
            remaining = deadline - EsbNowNs();
            if (remaining <= 0) {
                m_takerSleeps.value.store(0, std::memory_order_relaxed);
                return nullptr;
            }
        }
        m_takerSleeps.Wait(1, remaining);
        m_takerSleeps.value.store(0, std::memory_order_relaxed);
        if ((node = TryPop()) != nullptr) return node;
    }
}

IEsbMessage* CEsbQueue::Take(int32_t ms, IMessageService** sender) {
    EsbQueueNode* node = TryPop();
    if (node == nullptr) node = WaitAndPop(ms);
    if (node == nullptr) {
        if (sender != nullptr) *sender = nullptr;
        return nullptr;
    }
    m_done.store(m_done.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    IEsbMessage* message = node->message;
    if (sender != nullptr) *sender = node->sender;
    if (node->pooled) RecyclePooledNode(node);
    return message;
}

int32_t CEsbQueue::ReleaseAll() {
    int32_t released = 0;
    while (m_puts.load() > m_done.load(std::memory_order_relaxed)) {
        EsbQueueNode* node = TryPop();
        if (node == nullptr) {
            std::this_thread::yield();
            continue;
        }
        m_done.store(m_done.load(std::memory_order_relaxed) + 1, std::memory_order_release);
        m_discarded.store(m_discarded.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        IEsbMessage* message = node->message;
        if (node->pooled) RecyclePooledNode(node);
        if (message != nullptr) message->Release();
        ++released;
    }
    return released;
}

}  // namespace plexa_host
