#include "host/esb/message_factory.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "host/esb/esb_message.h"
#include "host/esb/esb_queue.h"
#include "interfaces/service_ids.h"

namespace plexa_host {

namespace {

// A thread hands its free messages to the shared list once it holds this many.
constexpr int32_t kCacheLimit = 128;

// Which factories are alive, so that a thread ending after its factory does
// not touch it. Never destroyed: threads may end after static destruction.
struct FactoryRegistry {
    std::mutex mutex;
    std::vector<uint64_t> live;
    uint64_t nextId = 1;

    bool IsLive(uint64_t id) const { return std::find(live.begin(), live.end(), id) != live.end(); }
};

FactoryRegistry& Registry() {
    static FactoryRegistry* registry = new FactoryRegistry;
    return *registry;
}

uint64_t RegisterFactory() {
    FactoryRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    const uint64_t id = registry.nextId++;
    registry.live.push_back(id);
    return id;
}

}  // namespace

// One thread's free messages and figures for one factory. Only its thread
// writes it; the factory reads the figures under its mutex.
struct FactoryThreadCache {
    CMessageFactory* factory;
    uint64_t factoryId;
    CEsbMessage* head = nullptr;
    CEsbMessage* tail = nullptr;
    int32_t count = 0;
    std::atomic<int64_t> taken{0};
    std::atomic<int64_t> returned{0};
    CLatencyRecorder lifetimes;

    static void Bump(std::atomic<int64_t>& counter) {
        counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
};

// The calling thread's caches, most recently used factory first.
class FactoryThreadCaches {
public:
    static constexpr int kSlots = 4;
    FactoryThreadCache* slots[kSlots] = {};

    ~FactoryThreadCaches() {
        for (FactoryThreadCache*& cache : slots) {
            if (cache != nullptr) Retire(cache);
            cache = nullptr;
        }
    }

    static void Retire(FactoryThreadCache* cache) {
        {
            FactoryRegistry& registry = Registry();
            std::lock_guard<std::mutex> lock(registry.mutex);
            if (registry.IsLive(cache->factoryId)) cache->factory->DetachThread(cache);
        }
        delete cache;
    }
};

namespace {
thread_local FactoryThreadCaches t_caches;
}  // namespace

CMessageFactory::CMessageFactory() : m_id(RegisterFactory()) {}

CMessageFactory::~CMessageFactory() {
    std::vector<CEsbQueue*> queues;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        queues.swap(m_queues);
    }
    for (CEsbQueue* queue : queues) delete queue;
    {
        FactoryRegistry& registry = Registry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        registry.live.erase(std::find(registry.live.begin(), registry.live.end(), m_id));
    }
    for (CEsbMessage* message : m_allMessages) delete message;
}

int32_t CMessageFactory::QueryInterface(const char* id, void** out) {
    if (id != nullptr && std::strcmp(id, plexa_ids::kMessageFactory) == 0) {
        if (out != nullptr) *out = static_cast<IMessageFactory*>(this);
        return 1;
    }
    if (out != nullptr) *out = nullptr;
    return 0;
}

FactoryThreadCache* CMessageFactory::LocalCache() {
    FactoryThreadCache* cache = t_caches.slots[0];
    if (cache != nullptr && cache->factoryId == m_id) return cache;
    return AttachThread();
}

FactoryThreadCache* CMessageFactory::AttachThread() {
    FactoryThreadCache** slots = t_caches.slots;
    for (int i = 1; i < FactoryThreadCaches::kSlots; ++i) {
        if (slots[i] != nullptr && slots[i]->factoryId == m_id) {
            std::swap(slots[0], slots[i]);
            return slots[0];
        }
    }
    auto* cache = new (std::nothrow) FactoryThreadCache;
    if (cache == nullptr) return nullptr;
    cache->factory = this;
    cache->factoryId = m_id;
    try {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_caches.push_back(cache);
    } catch (const std::bad_alloc&) {
        delete cache;
        return nullptr;
    }
    FactoryThreadCache* evicted = slots[FactoryThreadCaches::kSlots - 1];
    for (int i = FactoryThreadCaches::kSlots - 1; i > 0; --i) slots[i] = slots[i - 1];
    slots[0] = cache;
    if (evicted != nullptr) FactoryThreadCaches::Retire(evicted);
    return cache;
}

void CMessageFactory::DetachThread(FactoryThreadCache* cache) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (cache->head != nullptr) {
        cache->head->m_batchTail = cache->tail;
        cache->head->m_batchCount = cache->count;
        cache->head->m_nextBatch = m_freeBatches;
        m_freeBatches = cache->head;
    }
    cache->head = cache->tail = nullptr;
    cache->count = 0;
    m_detachedTaken += cache->taken.load(std::memory_order_relaxed);
    m_detachedReturned += cache->returned.load(std::memory_order_relaxed);
    cache->lifetimes.AddTo(m_detachedLifetimes);
    m_caches.erase(std::find(m_caches.begin(), m_caches.end(), cache));
}

bool CMessageFactory::InjectedFailure() {
    const int32_t every = m_failEvery.load(std::memory_order_relaxed);
    if (every == 0) return false;
    if ((m_newCalls.fetch_add(1, std::memory_order_relaxed) + 1) % every != 0) return false;
    m_failed.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void CMessageFactory::FailEveryNthNewMessage(int32_t n) {
    m_newCalls.store(0, std::memory_order_relaxed);
    m_failEvery.store(n < 0 ? 0 : n, std::memory_order_relaxed);
}

CEsbMessage* CMessageFactory::Refill(FactoryThreadCache* cache) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_freeBatches != nullptr) {
        CEsbMessage* batch = m_freeBatches;
        m_freeBatches = batch->m_nextBatch;
        cache->head = batch;
        cache->tail = batch->m_batchTail;
        cache->count = batch->m_batchCount;
        return batch;
    }
    CEsbMessage* message = nullptr;
    try {
        m_allMessages.reserve(m_allMessages.size() + 1);
        message = new CEsbMessage(this);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    m_allMessages.push_back(message);
    cache->head = cache->tail = message;
    cache->count = 1;
    return message;
}

IEsbMessage* CMessageFactory::NewMessage() {
    if (m_failEvery.load(std::memory_order_relaxed) != 0 && InjectedFailure()) return nullptr;
    FactoryThreadCache* cache = LocalCache();
    if (cache == nullptr) return nullptr;
    CEsbMessage* message = cache->head;
    if (message == nullptr && (message = Refill(cache)) == nullptr) return nullptr;
    cache->head = message->m_nextFree;
    if (cache->head == nullptr) cache->tail = nullptr;
    --cache->count;
    FactoryThreadCache::Bump(cache->taken);
    message->m_nextFree = nullptr;
    message->Clear();
    message->m_lifeStartNs = RecordingLifetimes() ? EsbNowNs() : 0;
    return message;
}

void CMessageFactory::Recycle(CEsbMessage* message) {
    FactoryThreadCache* cache = LocalCache();
    if (cache == nullptr) {
        // No cache for this thread (out of memory): straight to the shared
        // list, counted as if a thread had ended with it.
        std::lock_guard<std::mutex> lock(m_mutex);
        message->m_nextFree = nullptr;
        message->m_batchTail = message;
        message->m_batchCount = 1;
        message->m_nextBatch = m_freeBatches;
        m_freeBatches = message;
        ++m_detachedReturned;
        return;
    }
    if (message->m_lifeStartNs != 0 && RecordingLifetimes()) {
        const int64_t lifetime = EsbNowNs() - message->m_lifeStartNs;
        cache->lifetimes.Record(lifetime > 0 ? static_cast<uint64_t>(lifetime) : 0);
    }
    message->m_lifeStartNs = 0;
    message->m_nextFree = cache->head;
    if (cache->head == nullptr) cache->tail = message;
    cache->head = message;
    ++cache->count;
    FactoryThreadCache::Bump(cache->returned);
    if (cache->count >= kCacheLimit) Flush(cache);
}

void CMessageFactory::Flush(FactoryThreadCache* cache) {
    CEsbMessage* batch = cache->head;
    batch->m_batchTail = cache->tail;
    batch->m_batchCount = cache->count;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        batch->m_nextBatch = m_freeBatches;
        m_freeBatches = batch;
    }
    cache->head = cache->tail = nullptr;
    cache->count = 0;
}

IESBQ* CMessageFactory::NewQueue() {
    auto* queue = new (std::nothrow) CEsbQueue(this);
    if (queue == nullptr) return nullptr;
    try {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queues.push_back(queue);
    } catch (const std::bad_alloc&) {
        delete queue;
        return nullptr;
    }
    return queue;
}

int32_t CMessageFactory::FreeQueue(IESBQ* queue) {
    CEsbQueue* ours = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_queues.begin(); it != m_queues.end(); ++it) {
            if (static_cast<IESBQ*>(*it) == queue) {
                ours = *it;
                m_queues.erase(it);
                break;
            }
        }
    }
    if (ours == nullptr) return 1;
    delete ours;
    return 0;
}

int64_t CMessageFactory::LiveMessageCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    int64_t live = m_detachedTaken - m_detachedReturned;
    for (const FactoryThreadCache* cache : m_caches) {
        live += cache->taken.load(std::memory_order_relaxed) - cache->returned.load(std::memory_order_relaxed);
    }
    return live;
}

int64_t CMessageFactory::PooledMessageCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int64_t>(m_allMessages.size());
}

int32_t CMessageFactory::LiveQueueCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int32_t>(m_queues.size());
}

CLatencyHistogram CMessageFactory::LifetimeHistogram() const {
    CLatencyHistogram merged;
    std::lock_guard<std::mutex> lock(m_mutex);
    merged.Merge(m_detachedLifetimes);
    for (const FactoryThreadCache* cache : m_caches) cache->lifetimes.AddTo(merged);
    return merged;
}

void CMessageFactory::ClearLifetimeHistogram() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_detachedLifetimes.Clear();
    for (FactoryThreadCache* cache : m_caches) cache->lifetimes.Clear();
}

}  // namespace plexa_host
