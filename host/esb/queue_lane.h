#pragma once

#include <atomic>
#include <cstdint>

class IEsbMessage;
class IMessageService;

namespace plexa_host {

// The entries one group of putter threads put into a queue, in their order:
// written under the lane's lock by one putter at a time, read by the queue's
// one taker. A lane grows by adding a ring twice the size of the last when it
// is full; rings live as long as the lane.
class CQueueLane {
public:
    CQueueLane() = default;
    ~CQueueLane();

    // Putter side. False only when the lane is full and memory to grow it
    // runs out; the entry is then not queued.
    bool Push(IEsbMessage* message, IMessageService* sender);

    // Taker side.
    bool Pop(IEsbMessage** message, IMessageService** sender);

    CQueueLane(const CQueueLane&) = delete;
    CQueueLane& operator=(const CQueueLane&) = delete;

private:
    struct Slot {
        IEsbMessage* message;
        IMessageService* sender;
    };
    // Entry number n of the lane lives in the newest ring whose start is at
    // most n, in slot (n - start) & mask.
    struct Ring {
        Slot* slots;
        int64_t mask;
        int64_t start;
    };
    static constexpr int kMaxRings = 40;
    static constexpr int64_t kFirstRingSlots = 256;

    void Lock() {
        while (m_locked.exchange(true, std::memory_order_acquire)) {
            while (m_locked.load(std::memory_order_relaxed)) {
            }
        }
    }
    void Unlock() { m_locked.store(false, std::memory_order_release); }
    bool AddRing();

    // The putters' side.
    alignas(64) std::atomic<bool> m_locked{false};
    std::atomic<int64_t> m_tail{0};   // entries written; publishes their slots
    int64_t m_headSeen = 0;           // a reading of m_head, never ahead of it
    int m_putterRing = -1;            // the newest ring, the one putters write
    std::atomic<int> m_ringCount{0};  // rings ready; stored before any entry of a new ring
    Ring m_rings[kMaxRings];

    // The taker's side.
    alignas(64) std::atomic<int64_t> m_head{0};  // entries read; frees their slots
    int64_t m_tailSeen = 0;                      // a reading of m_tail, never ahead of it
    int m_ringsSeen = 0;                         // m_ringCount read after m_tailSeen
    int m_takerRing = 0;
};

}  // namespace plexa_host
