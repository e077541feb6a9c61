#include "host/esb/message_factory.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <new>

#include "host/esb/esb_message.h"
#include "host/esb/esb_queue.h"
#include "host/esb/factory_thread_end.h"
#include "host/esb/request_pacer.h"
#include "interfaces/service_ids.h"

namespace plexa_host {

namespace {

// Free messages move between a thread's cache and the shared list a batch
// at a time; a cache holds up to two batches, so a thread that takes and
// releases in turn does not trade with the shared list on every message. A
// thread that has only released since it last handed a batch back keeps
// none: it hands each batch back as soon as it is full.
constexpr int32_t kBatchSize = 64;
constexpr int64_t kSlabMessages = 64;
constexpr int32_t kCacheLimit = 2 * kBatchSize;
static_assert(kCacheLimit == CMessageFactory::kMostIdlePerThread, "the published cache bound");
// A message released on another thread than the one that took it goes back
// to that thread's cache, so that its lines are written on one core per life
// and only move to a worker and back. The releasing thread gathers them per
// home and sends a chain of kReturnBatch with one exchange, for at most
// kOutboxes homes at a time. A message of yet another home stays with the
// releasing thread (its cache goes to the shared list a batch at a time):
// with many homes, chains that make room for each other would go one
// message at a time. Every kOutboxSweep releases the chains go home as they
// are, so that none waits long and the outboxes follow the homes in use.
constexpr int32_t kReturnBatch = 16;
constexpr int32_t kOutboxes = 8;
constexpr int32_t kOutboxSweep = 256;
static_assert(kOutboxes * (kReturnBatch - 1) <= CMessageFactory::kMostIdlePerThread,
              "what waits in a thread's chains stays within the published idle bound");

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

// Free messages on the factory's shared list.
struct MessageBatch {
    MessageBatch* next;
    int32_t count;
    CEsbMessage* messages[kBatchSize];
};

// One thread's free messages and figures for one factory. Only its thread
// writes it; the factory reads the figures under its mutex. An array, so
// that messages move between caches without being touched.
struct FactoryThreadCache {
    // Messages being sent to one home, linked through their m_nextFree.
    struct Outbox {
        FactoryThreadCache* home = nullptr;
        CEsbMessage* first = nullptr;
        CEsbMessage* last = nullptr;
        int32_t count = 0;
    };

    CMessageFactory* factory;
    uint64_t factoryId;
    int32_t count = 0;
    // The count at which Recycle hands a batch back: a full cache, or one
    // batch once the thread has only released since its last hand-back.
    int32_t flushAt = kCacheLimit;
    CEsbMessage* messages[kCacheLimit];
    std::atomic<int64_t> taken{0};
    std::atomic<int64_t> returned{0};
    CLatencyRecorder lifetimes;
    CLatencyRecorder serviceTimes;  // paced requests only
    Outbox outboxes[kOutboxes];
    Outbox* lastOutbox = &outboxes[0];  // the one the last message went to
    int32_t releasesToSweep = kOutboxSweep;

    // The chain gathered for `home`, or an empty one taken for it; null when
    // every outbox holds another home's chain.
    Outbox* FindOutbox(FactoryThreadCache* home);
    // What the last take from the inbox did not fit into `messages`.
    CEsbMessage* spare = nullptr;
    // Set while the thread is gone: its messages stay where they are
    // released. Its cache is kept for the next thread that comes.
    std::atomic<bool> retired{false};
    // Whether the factory lists it among the homes (under its mutex; read
    // without it only by the cache's own thread).
    bool isHome = false;
    // This thread's messages sent back by others, linked through m_nextFree:
    // any thread adds a chain, the owner takes them all at once (and so may
    // a refill that finds no free message elsewhere). On a line of its own,
    // since other threads write it.
    alignas(64) std::atomic<CEsbMessage*> inbox{nullptr};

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

    // A live factory keeps the cache (messages may still name it as their
    // home); one that has ended has no more use for it.
    static void Retire(FactoryThreadCache* cache) {
        {
            FactoryRegistry& registry = Registry();
            std::lock_guard<std::mutex> lock(registry.mutex);
            if (registry.IsLive(cache->factoryId)) {
                cache->factory->DetachThread(cache);
                return;
            }
        }
        delete cache;
    }
};

namespace {
// A plain pointer (no destructor), so that reaching the caches is one load;
// the platform file has them ended with the thread.
thread_local FactoryThreadCaches* t_cachesOfThread = nullptr;

// Null when no memory is left for them.
FactoryThreadCaches* ThreadCaches() {
    FactoryThreadCaches* caches = t_cachesOfThread;
    if (caches == nullptr) {
        caches = new (std::nothrow) FactoryThreadCaches;
        if (caches == nullptr) return nullptr;
        EndWithThread(caches);
        t_cachesOfThread = caches;
    }
    return caches;
}
}  // namespace

void EndThreadCaches(FactoryThreadCaches* caches) {
    // Runs on the ending thread: a message it releases after this finds no caches and makes new ones.
    if (t_cachesOfThread == caches) t_cachesOfThread = nullptr;
    delete caches;
}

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
    for (size_t i = 0; i < m_slabs.size(); ++i) {
        const int64_t inSlab =
            std::min<int64_t>(kSlabMessages, m_made - static_cast<int64_t>(i) * kSlabMessages);
        auto* messages = static_cast<CEsbMessage*>(m_slabs[i]);
        for (int64_t j = 0; j < inSlab; ++j) messages[j].~CEsbMessage();
        ::operator delete(m_slabs[i]);
    }
    for (FactoryThreadCache* cache : m_retiredCaches) delete cache;
    for (MessageBatch* lists : {m_fullBatches, m_emptyBatches}) {
        while (lists != nullptr) {
            MessageBatch* next = lists->next;
            delete lists;
            lists = next;
        }
    }
}

bool CMessageFactory::PushBatchLocked(CEsbMessage* const* messages, int32_t count) {
    MessageBatch* batch = m_emptyBatches;
    if (batch != nullptr) {
        m_emptyBatches = batch->next;
    } else if ((batch = new (std::nothrow) MessageBatch) == nullptr) {
        return false;
    }
    std::memcpy(batch->messages, messages, sizeof(CEsbMessage*) * static_cast<size_t>(count));
    batch->count = count;
    batch->next = m_fullBatches;
    m_fullBatches = batch;
    return true;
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
    FactoryThreadCaches* caches = ThreadCaches();
    if (caches == nullptr) return nullptr;
    FactoryThreadCache* cache = caches->slots[0];
    if (cache != nullptr && cache->factoryId == m_id) return cache;
    return AttachThread();
}

FactoryThreadCache* CMessageFactory::AttachThread() {
    FactoryThreadCache** slots = ThreadCaches()->slots;  // LocalCache has made them
    for (int i = 1; i < FactoryThreadCaches::kSlots; ++i) {
        if (slots[i] != nullptr && slots[i]->factoryId == m_id) {
            std::swap(slots[0], slots[i]);
            return slots[0];
        }
    }
    FactoryThreadCache* cache = nullptr;
    try {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Every cache is on one of the two lists, and either has room for all.
        m_caches.reserve(m_caches.size() + m_retiredCaches.size() + 1);
        m_retiredCaches.reserve(m_caches.size() + m_retiredCaches.size() + 1);
        if (!m_retiredCaches.empty()) {
            // Its figures went over to the factory when its thread ended.
            cache = m_retiredCaches.back();
            m_retiredCaches.pop_back();
            cache->flushAt = kCacheLimit;
            cache->taken.store(0, std::memory_order_relaxed);
            cache->returned.store(0, std::memory_order_relaxed);
            cache->lifetimes.Clear();
            cache->retired.store(false, std::memory_order_relaxed);
        } else {
            cache = new FactoryThreadCache;
            cache->factory = this;
            cache->factoryId = m_id;
        }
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
    cache->retired.store(true, std::memory_order_relaxed);
    SendOutboxes(cache);
    // Messages that find no batch record stay unused until the factory
    // frees them.
    for (int32_t first = 0; first < cache->count; first += kBatchSize) {
        const int32_t count = std::min(kBatchSize, cache->count - first);
        if (!PushBatchLocked(cache->messages + first, count)) break;
    }
    cache->count = 0;
    // What others sent back, and whatever they send until the cache is
    // taken again, goes to the next refill that finds the shared list empty.
    PushChainLocked(cache->spare);
    cache->spare = nullptr;
    PushChainLocked(cache->inbox.exchange(nullptr, std::memory_order_acquire));
    m_detachedTaken += cache->taken.load(std::memory_order_relaxed);
    m_detachedReturned += cache->returned.load(std::memory_order_relaxed);
    cache->lifetimes.AddTo(m_detachedLifetimes);
    cache->serviceTimes.AddTo(m_detachedServiceTimes);
    m_caches.erase(std::find(m_caches.begin(), m_caches.end(), cache));
    m_retiredCaches.push_back(cache);  // reserved for every cache when it was attached
}

void CMessageFactory::SendChain(FactoryThreadCache* home, CEsbMessage* first, CEsbMessage* last) {
    CEsbMessage* head = home->inbox.load(std::memory_order_relaxed);
    do {
        last->m_nextFree = head;
    } while (!home->inbox.compare_exchange_weak(head, first, std::memory_order_release,
                                                std::memory_order_relaxed));
}

void CMessageFactory::SendOutboxes(FactoryThreadCache* cache) {
    for (FactoryThreadCache::Outbox& outbox : cache->outboxes) {
        if (outbox.count != 0) SendChain(outbox.home, outbox.first, outbox.last);
        outbox = FactoryThreadCache::Outbox{};
    }
}

bool CMessageFactory::SendHome(FactoryThreadCache* cache, FactoryThreadCache* home, CEsbMessage* message) {
    if (--cache->releasesToSweep == 0) {
        cache->releasesToSweep = kOutboxSweep;
        SendHeldMessagesOf(cache);
    }
    // Most releases go to the home of the one before.
    FactoryThreadCache::Outbox* outbox = cache->lastOutbox;
    if (outbox->home != home && (outbox = cache->FindOutbox(home)) == nullptr) return false;
    cache->lastOutbox = outbox;
    message->m_nextFree = outbox->first;
    if (outbox->count == 0) outbox->last = message;
    outbox->first = message;
    if (++outbox->count == kReturnBatch) {
        SendChain(home, outbox->first, outbox->last);
        outbox->first = nullptr;
        outbox->count = 0;
    }
    return true;
}

FactoryThreadCache::Outbox* FactoryThreadCache::FindOutbox(FactoryThreadCache* home) {
    Outbox* empty = nullptr;
    for (Outbox& candidate : outboxes) {
        if (candidate.home == home) return &candidate;
        if (empty == nullptr && candidate.count == 0) empty = &candidate;
    }
    if (empty != nullptr) empty->home = home;
    return empty;
}

void CMessageFactory::TakeChain(FactoryThreadCache* cache, CEsbMessage* chain) {
    while (chain != nullptr && cache->count < kCacheLimit) {
        cache->messages[cache->count++] = chain;
        chain = chain->m_nextFree;
    }
    cache->spare = chain;
}

void CMessageFactory::PushChainLocked(CEsbMessage* chain) {
    CEsbMessage* batch[kBatchSize];
    int32_t count = 0;
    while (chain != nullptr) {
        batch[count++] = chain;
        chain = chain->m_nextFree;
        if (count == kBatchSize || chain == nullptr) {
            // No memory for a batch record: these wait for the factory's end.
            PushBatchLocked(batch, count);
            count = 0;
        }
    }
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

bool CMessageFactory::Refill(FactoryThreadCache* cache) {
    // First what other threads sent back to this one.
    if (cache->spare != nullptr) {
        TakeChain(cache, cache->spare);
        return true;
    }
    if (cache->inbox.load(std::memory_order_relaxed) != nullptr) {
        TakeChain(cache, cache->inbox.exchange(nullptr, std::memory_order_acquire));
        if (cache->count > 0) return true;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_fullBatches == nullptr) {
        // Before a new message: free ones sent back to another thread (an
        // idle one, or one that has ended).
        // Only homes get messages sent back: with thousands of threads that
        // only release, a look at every cache would cost a refill more than
        // the message it finds.
        for (FactoryThreadCache* other : m_homes) {
            if (other->inbox.load(std::memory_order_relaxed) == nullptr) continue;
            PushChainLocked(other->inbox.exchange(nullptr, std::memory_order_acquire));
        }
    }
    if (m_fullBatches != nullptr) {
        MessageBatch* batch = m_fullBatches;
        m_fullBatches = batch->next;
        std::memcpy(cache->messages, batch->messages,
                    sizeof(CEsbMessage*) * static_cast<size_t>(batch->count));
        cache->count = batch->count;
        batch->next = m_emptyBatches;
        m_emptyBatches = batch;
        return true;
    }
    CEsbMessage* message = MakeMessageLocked();
    if (message == nullptr) return false;
    cache->messages[0] = message;
    cache->count = 1;
    return true;
}

CEsbMessage* CMessageFactory::MakeMessageLocked() {
    const auto inSlab = static_cast<size_t>(m_made % kSlabMessages);
    try {
        // Messages are made in slabs, so that each costs its own size and
        // nothing more in the heap and the factory's tables.
        if (inSlab == 0) {
            m_slabs.push_back(nullptr);
            void* slab = ::operator new(sizeof(CEsbMessage) * kSlabMessages, std::nothrow);
            if (slab == nullptr) {
                m_slabs.pop_back();
                return nullptr;
            }
            m_slabs.back() = slab;
        }
        // A batch record for every batch the messages could fill, made now,
        // so that handing batches around never allocates.
        if (m_made % kBatchSize == 0) {
            auto* record = new MessageBatch;
            record->next = m_emptyBatches;
            m_emptyBatches = record;
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    auto* message = new (static_cast<CEsbMessage*>(m_slabs.back()) + inSlab) CEsbMessage(this);
    ++m_made;
    return message;
}

int64_t CMessageFactory::Prefill(int64_t count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    int64_t made = 0;
    CEsbMessage* batch[kBatchSize];
    int32_t inBatch = 0;
    while (m_made < count) {
        CEsbMessage* message = MakeMessageLocked();
        if (message == nullptr) break;
        batch[inBatch++] = message;
        ++made;
        if (inBatch == kBatchSize) {
            PushBatchLocked(batch, inBatch);
            inBatch = 0;
        }
    }
    // A record was made for every batch these messages can fill, so the pushes find one.
    if (inBatch > 0) PushBatchLocked(batch, inBatch);
    return made;
}

IEsbMessage* CMessageFactory::NewMessage() {
    if (m_failEvery.load(std::memory_order_relaxed) != 0 && InjectedFailure()) return nullptr;
    FactoryThreadCache* cache = LocalCache();
    if (cache == nullptr) return nullptr;
    if (cache->count == 0 && !Refill(cache)) return nullptr;
    CEsbMessage* message = cache->messages[--cache->count];
    if (cache->count > 0) __builtin_prefetch(cache->messages[cache->count - 1], 1);
    cache->flushAt = kCacheLimit;
    if (!cache->isHome) MarkHome(cache);
    FactoryThreadCache::Bump(cache->taken);
    // Emptied here, on the thread that builds the next request in it, not on
    // the one that released it: a worker that answers writes no more of the
    // message than its own trace line and the link that sends it back.
    message->Clear();
    message->m_home = cache;
    message->m_lifeStartNs = RecordingLifetimes() ? EsbNowNs() : 0;
    message->m_serviceStartNs = 0;  // set by the pacer when it holds the request
    return message;
}

void CMessageFactory::Recycle(CEsbMessage* message) {
    FactoryThreadCache* cache = LocalCache();
    if (message->m_lifeStartNs != 0 && !message->PacedPastStop() && cache != nullptr) {
        const int64_t now = EsbNowNs();
        const int64_t lifetime = now - message->m_lifeStartNs;
        const int64_t service = message->m_serviceStartNs != 0 ? now - message->m_serviceStartNs : -1;
        const int32_t kind = m_lifetimeKind.load(std::memory_order_relaxed);
        if (RecordingLifetimes() && (kind < 0 || message->Kind() == kind)) {
            cache->lifetimes.Record(lifetime > 0 ? static_cast<uint64_t>(lifetime) : 0);
            if (service >= 0) cache->serviceTimes.Record(static_cast<uint64_t>(service));
        }
    }
    if (cache == nullptr) {
        // No cache for this thread (out of memory): straight to the shared
        // list, counted as if a thread had ended with it.
        std::lock_guard<std::mutex> lock(m_mutex);
        PushBatchLocked(&message, 1);
        ++m_detachedReturned;
        return;
    }
    FactoryThreadCache::Bump(cache->returned);
    FactoryThreadCache* home = message->m_home;
    if (home != nullptr && home != cache && !home->retired.load(std::memory_order_relaxed) &&
        SendHome(cache, home, message))
        return;
    if (cache->count >= cache->flushAt) {
        Flush(cache);
        // No memory for a batch record: the message waits for the factory's end.
        if (cache->count == kCacheLimit) return;
    }
    cache->messages[cache->count++] = message;
}

void CMessageFactory::MarkHome(FactoryThreadCache* cache) {
    std::lock_guard<std::mutex> lock(m_mutex);
    try {
        m_homes.push_back(cache);
        cache->isHome = true;
    } catch (const std::bad_alloc&) {
        // Not listed: what is sent back to it is found by its own refills only.
    }
}

void CMessageFactory::SendHeldMessagesHome() {
    FactoryThreadCaches* caches = t_cachesOfThread;
    if (caches == nullptr) return;
    for (FactoryThreadCache* cache : caches->slots) {
        if (cache == nullptr || cache->factoryId != m_id) continue;
        SendHeldMessagesOf(cache);
        return;
    }
}

void CMessageFactory::SendHeldMessagesOf(FactoryThreadCache* cache) {
    for (FactoryThreadCache::Outbox& outbox : cache->outboxes) {
        if (outbox.count == 0) continue;
        SendChain(outbox.home, outbox.first, outbox.last);
        outbox.first = nullptr;
        outbox.count = 0;
    }
}

void CMessageFactory::Flush(FactoryThreadCache* cache) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The most recently released stay: they are the likeliest still in cache.
    if (PushBatchLocked(cache->messages, kBatchSize)) {
        cache->count -= kBatchSize;
        std::memmove(cache->messages, cache->messages + kBatchSize,
                     sizeof(CEsbMessage*) * static_cast<size_t>(cache->count));
    }
    cache->flushAt = kBatchSize;
}

IESBQ* CMessageFactory::NewQueue() {
    auto* queue = new (std::nothrow) CEsbQueue(this);
    if (queue == nullptr) return nullptr;
    try {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queues.push_back(queue);
        if (m_queueWaitsEnded) queue->EndWaits();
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
        live +=
            cache->taken.load(std::memory_order_relaxed) - cache->returned.load(std::memory_order_relaxed);
    }
    return live;
}

int64_t CMessageFactory::PooledMessageCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_made;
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

CLatencyHistogram CMessageFactory::ServiceTimeHistogram() const {
    CLatencyHistogram merged;
    std::lock_guard<std::mutex> lock(m_mutex);
    merged.Merge(m_detachedServiceTimes);
    for (const FactoryThreadCache* cache : m_caches) cache->serviceTimes.AddTo(merged);
    return merged;
}

void CMessageFactory::ClearLifetimeHistogram() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_detachedLifetimes.Clear();
    m_detachedServiceTimes.Clear();
    for (FactoryThreadCache* cache : m_caches) {
        cache->lifetimes.Clear();
        cache->serviceTimes.Clear();
    }
}

void CMessageFactory::PaceRequestOn(CRequestPacer* pacer, CEsbMessage* message) {
    const int64_t slot = pacer->AwaitSlot();
    // Let go by the stop before its slot came: no latency of it is recorded
    // (it would be clamped to 0), and the answering side drops it.
    if (pacer->PastStop(slot)) {
        message->m_serviceStartNs = CEsbMessage::kPastStop;
        return;
    }
    if (!RecordingLifetimes()) return;
    // Its latency runs from the slot, so that a request started late counts its whole wait.
    message->m_serviceStartNs = EsbNowNs();
    message->m_lifeStartNs = slot;
}

void CMessageFactory::EndQueueWaits() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queueWaitsEnded = true;
    for (CEsbQueue* queue : m_queues) queue->EndWaits();
}

}  // namespace plexa_host
