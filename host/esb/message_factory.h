#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "host/esb/latency_histogram.h"
#include "interfaces/iesb_message.h"
#include "interfaces/iesb_queue.h"
#include "interfaces/imessage_factory.h"

namespace plexa_host {

class CEsbMessage;
class CEsbQueue;
class CRequestPacer;
struct FactoryThreadCache;
struct MessageBatch;

// The host's message factory ("com.orvane.plexa.esbmessagefactory").
//
// Messages come from a pool: each thread keeps a small cache of free
// messages and exchanges whole batches with a shared list, so NewMessage and
// Release take no lock and allocate nothing in steady state. A message
// released on another thread than the one that took it goes back to that
// thread's cache, a short chain at a time (for up to eight such threads per
// releasing thread at a time; a message of yet another one stays with the
// releasing thread and reaches the shared list with its cache), and is
// emptied there when it is handed out again, so its lines are written on one core per life besides
// the releasing thread's own few. A thread that only releases its own
// messages hands each batch back as soon as it is full, so the pool stays
// close to the messages in use. Every message and queue it made is freed with the
// factory; by then no thread may use them any more. Thread-safe.
class CMessageFactory final : public IMessageFactory {
public:
    CMessageFactory();
    ~CMessageFactory();

    int32_t QueryInterface(const char* id, void** out) override;
    int32_t AddRef() override { return 1; }
    // The host owns the factory and deletes it; Release does nothing.
    int32_t Release() override { return 1; }
    int32_t Reserved3() override { return 0; }
    int32_t Reserved4() override { return 0; }
    // An empty message (kind and code 0), or null when memory runs out or
    // the fault seam says so.
    IEsbMessage* NewMessage() override;
    IESBQ* NewQueue() override;
    // Releases the messages still queued and frees the queue: 0, or 1 for a
    // queue this factory did not make.
    int32_t FreeQueue(IESBQ* queue) override;
    // At a stop: every queue made, and every one made later, ends its waits
    // (CEsbQueue::EndWaits), so that no thread of the host's sleeps out a
    // put delay or a take time-out once the run is over.
    void EndQueueWaits();

    // Makes messages onto the shared free list until the factory has made
    // `count` in all, so that a test's whole window is in memory before it
    // runs and the pool does not grow under it. Any thread, any time; the
    // number made (fewer when memory runs out).
    int64_t Prefill(int64_t count);
    // At most this many free messages wait in one thread's cache, beyond
    // those in use: what a prefill adds per thread to a window.
    static constexpr int32_t kMostIdlePerThread = 128;
    // What an asynchronous test needs made up front: each sender's window and
    // the request that finds it full, and what every sender's and worker's
    // cache may hold idle.
    static int64_t WindowMessages(int64_t senders, int64_t window, int64_t workers) {
        return senders * (window + 1) + (senders + workers) * kMostIdlePerThread;
    }

    // Messages handed out and not yet released.
    int64_t LiveMessageCount() const;
    // Messages made so far (live and pooled).
    int64_t PooledMessageCount() const;
    int32_t LiveQueueCount() const;

    // Lifetime recording: from Reset (or NewMessage) to Release, into a
    // per-thread histogram of the releasing thread.
    void SetLifetimeRecording(bool on) { m_recordLifetimes.store(on, std::memory_order_relaxed); }
    bool RecordingLifetimes() const { return m_recordLifetimes.load(std::memory_order_relaxed); }
    // Only messages of this kind, as their last Reset gave it, are recorded
    // (a test counts its requests, not its registration); -1: every kind.
    void SetLifetimeKind(int32_t kind) { m_lifetimeKind.store(kind, std::memory_order_relaxed); }
    // Every thread's recordings merged.
    CLatencyHistogram LifetimeHistogram() const;
    // Paced requests only: from their real start (after the pacer's wait)
    // to Release; their lifetimes above run from their slot.
    CLatencyHistogram ServiceTimeHistogram() const;
    // Only while no thread releases messages.
    void ClearLifetimeHistogram();

    // Blocks that a message of this factory refused to keep (longer than
    // kEsbMaxBodyBytes, or no memory for them): each is a request that went
    // without its body, which the run reports as its host's fault.
    int64_t BodiesNotKept() const { return m_bodiesNotKept.load(std::memory_order_relaxed); }
    // Called by CEsbField::PutBytes when it refuses a block.
    void CountBodyNotKept() { m_bodiesNotKept.fetch_add(1, std::memory_order_relaxed); }

    // Fault seam: every n-th NewMessage call (counting from the call after
    // this one) gives no message; 0 turns it off.
    void FailEveryNthNewMessage(int32_t n);
    int64_t FailedNewMessages() const { return m_failed.load(std::memory_order_relaxed); }

    // Open-loop pacing: a message reset as a test's request waits in Reset
    // for `pacer`'s next slot of its thread (registrations and answers are
    // other kinds). Null: none. Set before the senders start; the pacer
    // outlives every request reset while it is set.
    void SetRequestPacer(CRequestPacer* pacer) { m_pacer.store(pacer, std::memory_order_release); }
    // Called by CEsbMessage::Reset for a request.
    bool PacesRequests() const { return m_pacer.load(std::memory_order_acquire) != nullptr; }
    void PaceRequest(CEsbMessage* message) {
        if (CRequestPacer* pacer = m_pacer.load(std::memory_order_acquire)) PaceRequestOn(pacer, message);
    }

    // Called by CEsbMessage::Release.
    void Recycle(CEsbMessage* message);
    // The calling thread is about to sleep (a queue's taker with nothing to
    // take): the messages it gathered to send back to the threads that took
    // them go now, instead of waiting for a full chain that an idle thread
    // may never gather. Any thread; does nothing for one that holds none.
    void SendHeldMessagesHome();

    CMessageFactory(const CMessageFactory&) = delete;
    CMessageFactory& operator=(const CMessageFactory&) = delete;

private:
    friend struct FactoryThreadCache;
    friend class FactoryThreadCaches;

    FactoryThreadCache* LocalCache();
    void MarkHome(FactoryThreadCache* cache);
    FactoryThreadCache* AttachThread();
    bool Refill(FactoryThreadCache* cache);
    // A new message counted in the pool; null when memory runs out. Under m_mutex.
    CEsbMessage* MakeMessageLocked();
    void Flush(FactoryThreadCache* cache);
    // Returning a message to the cache of the thread that took it.
    // False when the message has no outbox: it stays with the releasing thread.
    bool SendHome(FactoryThreadCache* cache, FactoryThreadCache* home, CEsbMessage* message);
    void SendHeldMessagesOf(FactoryThreadCache* cache);
    static void SendChain(FactoryThreadCache* home, CEsbMessage* first, CEsbMessage* last);
    void SendOutboxes(FactoryThreadCache* cache);
    // Into the empty `cache`; what does not fit waits there as its spare chain.
    void TakeChain(FactoryThreadCache* cache, CEsbMessage* chain);
    void PushChainLocked(CEsbMessage* chain);
    // Under m_mutex: moves `count` messages into a batch on the shared list.
    bool PushBatchLocked(CEsbMessage* const* messages, int32_t count);
    // A thread's cache ends with its thread: its messages and figures move
    // over to the factory.
    void DetachThread(FactoryThreadCache* cache);
    bool InjectedFailure();
    void PaceRequestOn(CRequestPacer* pacer, CEsbMessage* message);

    const uint64_t m_id;  // never reused, so a stale thread slot is recognised
    std::atomic<bool> m_recordLifetimes{false};
    std::atomic<int32_t> m_lifetimeKind{-1};
    std::atomic<int32_t> m_failEvery{0};
    std::atomic<int64_t> m_newCalls{0};
    std::atomic<int64_t> m_failed{0};
    std::atomic<int64_t> m_bodiesNotKept{0};
    std::atomic<CRequestPacer*> m_pacer{nullptr};

    mutable std::mutex m_mutex;              // guards everything below
    MessageBatch* m_fullBatches = nullptr;   // free messages, a batch at a time
    MessageBatch* m_emptyBatches = nullptr;  // batch records kept for reuse
    std::vector<void*> m_slabs;              // the messages made, kSlabMessages a slab
    int64_t m_made = 0;
    std::vector<CEsbQueue*> m_queues;
    bool m_queueWaitsEnded = false;
    std::vector<FactoryThreadCache*> m_caches;
    // Those of them that have handed out a message: the only ones others
    // send messages back to, so the only inboxes a refill looks into.
    std::vector<FactoryThreadCache*> m_homes;
    // Caches of threads that have ended, kept while messages may name them
    // as their home, and given to the next thread that comes.
    std::vector<FactoryThreadCache*> m_retiredCaches;
    int64_t m_detachedTaken = 0;
    int64_t m_detachedReturned = 0;
    CLatencyHistogram m_detachedLifetimes;
    CLatencyHistogram m_detachedServiceTimes;
};

}  // namespace plexa_host
