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
// order it put them. A putter of an unbounded queue writes only the lines of
// its own lane (and reads the taker's sleep word); a bounded queue adds one
// shared count of the entries let in.
//
// Take (the one taker thread only): hands out what the last look at the
// lanes found, and looks again only when that is used up, so that it reads
// each putter's line once per batch and frees each batch's slots with one
// store. When nothing is there it spins briefly, then sleeps until a Put
// wakes it or `ms` pass (negative: no limit; 0: no wait). A Take that finds
// nothing again right after a Take that timed out waits for the next entry
// without a limit: an idle worker does not wake every `ms` for nothing, and a
// stop still reaches it through its wake-up entry (and EndWaits). A putter
// enters the kernel only when the taker sleeps.
//
// Count and DoneCount are exact. PeakCount is the most entries counted at
// once at the taker's looks, at a put by the taker's own thread, and at the
// reading itself: exact for a queue whose putters and taker take turns.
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
    int32_t PeakCount() override;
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
    // Each putter thread writes one lane, chosen by the thread's ordinal;
    // lanes are made by their first put.
    static constexpr int kLanes = 64;
    // The most entries one look takes from a lane, so that a busy lane does
    // not keep the others waiting.
    static constexpr int64_t kBatch = 64;

    bool InjectedRefusal();
    CQueueLane* LaneForPut(uint32_t ordinal) {
        CQueueLane* lane = m_lanes[ordinal % kLanes].load(std::memory_order_acquire);
        return lane != nullptr ? lane : MakeLane(ordinal % kLanes);
    }
    CQueueLane* MakeLane(uint32_t index);
    // A bounded queue's admission: false when it stays full for the delay.
    bool Admit();
    int64_t FreshDone();
    int64_t Written() const;
    void NotePeak(int64_t queued);
    void WakeTaker();
    // Looks at every lane; false when nothing is there.
    bool Look();
    // The next run of the batch, or of a new look; false when nothing is there.
    bool NextRun();
    bool TryPop(IEsbMessage** message, IMessageService** sender) {
        if ((m_run.pos == m_run.end || m_lookAgain.load(std::memory_order_relaxed)) && !NextRun())
            return false;
        const CQueueLane::Slot& slot = m_run.At(m_run.pos);
        IEsbMessage* found = slot.message;
        *sender = slot.sender;
        if (++m_run.pos == m_run.end) m_runLane->EndRun(m_run.pos);
        m_done.store(m_done.load(std::memory_order_relaxed) + 1, std::memory_order_release);
        *message = found == WakeUpEntry() ? nullptr : found;
        return true;
    }
    // Stands in the slot of a wake-up entry.
    static IEsbMessage* WakeUpEntry() { return reinterpret_cast<IEsbMessage*>(&s_wakeUp); }
    static char s_wakeUp;
    bool WaitAndPop(int32_t ms, bool unlimited, IEsbMessage** message, IMessageService** sender);
    bool AnyPutterBusy() const;
    void Refuse() { m_refused.fetch_add(1, std::memory_order_relaxed); }

    CMessageFactory* const m_factory;

    // Written by the taker only.
    alignas(64) std::atomic<int64_t> m_done{0};  // entries handed out or discarded
    std::atomic<int64_t> m_discarded{0};         // of them, released by ReleaseAll
    // What the last look found: the lanes with entries, in the order they are
    // visited, each up to its batch end, and the run being handed out.
    struct LaneBatch {
        CQueueLane* lane;
        int64_t until;
    };
    CQueueLane::Run m_run{nullptr, 0, 0, 0, 0};
    CQueueLane* m_runLane = nullptr;
    int m_batchAt = 0;
    int m_batchCount = 0;
    LaneBatch m_batch[kLanes];
    // The last take ran out its time: the next one on an empty queue waits for an entry.
    bool m_timedOut = false;
    // The last take found nothing: the next one sleeps at once. Thousands of
    // idle takers that each spun at every timed-out take kept the processors
    // busy enough to starve the thread starting them.
    bool m_idle = true;  // a new queue has had nothing yet
    // Set by a put of the taker's own thread: the next take looks again.
    std::atomic<bool> m_lookAgain{false};

    // Read by putters, seldom written.
    alignas(64) std::atomic<int32_t> m_capacity{0};
    std::atomic<int32_t> m_maxDelay{0};
    std::atomic<int32_t> m_refuseEvery{0};
    std::atomic<uint32_t> m_takerOrdinal{0};  // the taker thread's ordinal + 1, 0 before a take
    std::atomic<uint64_t> m_usedLanes{0};     // one bit a lane made
    std::atomic<bool> m_waitsEnded{false};
    std::atomic<int32_t> m_peak{0};
    std::atomic<int64_t> m_putCalls{0};
    std::atomic<int64_t> m_refused{0};
    std::atomic<CQueueLane*> m_lanes[kLanes] = {};

    // A bounded queue's entries let in, and a reading of m_done never ahead of it.
    alignas(64) std::atomic<int64_t> m_admitted{0};
    std::atomic<int64_t> m_doneSeen{0};

    // 1 while the taker sleeps or is about to; the taker sleeps on it.
    alignas(64) std::atomic<int32_t> m_takerSleeps{0};
};

}  // namespace plexa_host
