#pragma once

#include <atomic>
#include <cstdint>

#include "host/esb/queue_lane.h"
#include "interfaces/iesb_queue.h"

namespace plexa_host {

class CMessageFactory;

// A message queue for many putters and one taker.
//
// Put: the message belongs to the queue when Put returns 0; otherwise it
// stays with the caller. With a capacity, a Put on a full queue retries for
// up to the max-delay count of 1 ms steps and then refuses (1); with 0 steps
// it refuses at once. Put(null, null) queues a wake-up entry, which is never
// refused for want of room (a stop request must get through). Any
// IEsbMessage may be queued. Each putter thread's entries come out in the
// order it put them.
//
// Take (the one taker thread only): spins briefly, then sleeps until a Put
// wakes it or `ms` pass (negative: no limit; 0: no wait). A putter enters
// the kernel only when the taker sleeps.
//
// Count, PeakCount and DoneCount count entries, wake-up entries included.
// Made and ended by CMessageFactory (NewQueue, FreeQueue); no thread may use
// a queue while it is freed.
class CEsbQueue final : public IESBQ {
public:
    explicit CEsbQueue(CMessageFactory* factory);
    // Releases the messages still queued.
    ~CEsbQueue();

    int32_t QueryInterface(const char* id, void** out) override;
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    IEsbMessage* Take(int32_t ms, IMessageService** sender) override;
    // 0 queued; 1 refused for want of room (or by the fault seam); 2 no
    // memory to grow the queue.
    int32_t Put(IEsbMessage* message, IMessageService* sender) override;
    int32_t Count() override;
    int32_t PeakCount() override { return m_peak.load(std::memory_order_relaxed); }
    // Negative reads as 0 (unbounded). Returns 0.
    int32_t SetCapacity(int32_t capacity) override;
    // Negative reads as 0. Returns 0.
    int32_t SetMaxDelay(int32_t steps) override;
    int32_t Reserved9() override { return 0; }
    int32_t Reserved10() override { return 0; }
    int32_t Reserved11() override { return 0; }
    int32_t DoneCount() override;

    // Host side.
    CMessageFactory* Factory() const { return m_factory; }
    int32_t Capacity() const { return m_capacity.load(std::memory_order_relaxed); }
    int32_t MaxDelay() const { return m_maxDelay.load(std::memory_order_relaxed); }
    // Fault seam: every n-th Put of a message (counting from the call after
    // this one) is refused as if the queue were full; 0 turns it off.
    void RefuseEveryNthPut(int32_t n);
    // Puts refused so far, for want of room or by the fault seam.
    int64_t RefusedPuts() const { return m_refused.load(std::memory_order_relaxed); }
    // Takes every entry out and releases its message; the number of entries.
    // Only while no other thread uses the queue.
    int32_t ReleaseAll();
    // From now on a Put that finds no room refuses at once instead of
    // waiting its delay, and a Take that finds nothing returns at once
    // (a sleeping taker is woken); queued entries are still taken.
    void EndWaits();

    CEsbQueue(const CEsbQueue&) = delete;
    CEsbQueue& operator=(const CEsbQueue&) = delete;

private:
    // Each putter thread writes one lane, chosen by the thread's ordinal, so
    // putters on different lanes share no cache line but the put count; the
    // taker visits the lanes in turn, taking up to kBurst entries from each.
    static constexpr int kLanes = 16;
    static constexpr int kBurst = 32;

    bool InjectedRefusal();
    // Counts the entry in: false when the queue stays full for the delay.
    bool Reserve(bool isMessage);
    int64_t FreshDone();
    void NotePeak(int64_t putsAfter);
    void WakeTaker();
    bool TryPop(IEsbMessage** message, IMessageService** sender);
    bool WaitAndPop(int32_t ms, IEsbMessage** message, IMessageService** sender);
    void Refuse() { m_refused.fetch_add(1, std::memory_order_relaxed); }

    CMessageFactory* const m_factory;

    // Written by every putter: entries counted in so far.
    alignas(64) std::atomic<int64_t> m_puts{0};
    // A reading of m_done, never ahead of it: putters look at the taker's
    // line only when this one says the queue may be full or at a new peak.
    std::atomic<int64_t> m_doneSeen{0};

    // Written by the taker only.
    alignas(64) std::atomic<int64_t> m_done{0};  // entries out: taken and discarded
    std::atomic<int64_t> m_discarded{0};         // of them, released by ReleaseAll
    int m_takerLane = 0;
    int m_burst = 0;
    // The last take found nothing: the next one sleeps at once. Thousands of
    // idle takers that each spun at every timed-out take kept the processors
    // busy enough to starve the thread starting them.
    bool m_idle = true;  // a new queue has had nothing yet

    // Read by putters, seldom written.
    alignas(64) std::atomic<int32_t> m_capacity{0};
    std::atomic<int32_t> m_maxDelay{0};
    std::atomic<int32_t> m_peak{0};
    std::atomic<int32_t> m_refuseEvery{0};
    std::atomic<int64_t> m_putCalls{0};
    std::atomic<int64_t> m_refused{0};
    std::atomic<bool> m_waitsEnded{false};

    // 1 while the taker sleeps or is about to; the taker sleeps on it.
    alignas(64) std::atomic<int32_t> m_takerSleeps{0};

    CQueueLane m_lanes[kLanes];
};

}  // namespace plexa_host
