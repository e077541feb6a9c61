#pragma once

#include <atomic>
#include <cstdint>

class IEsbMessage;
class IMessageService;

namespace plexa_host {

// The entries one group of putter threads put into a queue, in their order:
// written by one putter at a time (a lock bit beside the written count), read
// by the queue's one taker. A lane grows by adding a ring twice the size of
// the last when it is full; rings live as long as the lane. Made on a
// queue's first put from its group, so an idle queue holds no rings.
class CQueueLane {
public:
    // A lane of a queue that sees one entry now and then stays small; a busy
    // one grows to what it needs in a few doublings.
    static constexpr int64_t kFirstRingSlots = 32;
    // The largest first ring a bounded queue asks for up front.
    static constexpr int64_t kMostFirstRingSlots = 1024;

    // `firstRingSlots` a power of two, at least kFirstRingSlots.
    explicit CQueueLane(int64_t firstRingSlots = kFirstRingSlots) : m_firstRingSlots(firstRingSlots) {}
    ~CQueueLane();

    // Putter side. False only when the lane is full and memory to grow it
    // runs out; the entry is then not queued. The entry is published with a
    // sequentially consistent store, so that a putter that looks at the
    // taker's sleep word afterwards and a taker that announced its sleep
    // before it read Written() cannot both miss each other.
    bool Push(IEsbMessage* message, IMessageService* sender) {
        uint64_t word = m_word.load(std::memory_order_relaxed);
        if ((word & kLocked) != 0 ||
            !m_word.compare_exchange_weak(word, word | kLocked, std::memory_order_acquire,
                                          std::memory_order_relaxed))
            Lock(&word);
        const int64_t tail = static_cast<int64_t>(word >> 1);
        Ring* ring = m_putterRing;
        // The slot was last used by entry tail - (mask + 1): free once the
        // taker has freed it, or when that entry lies before this ring.
        if (ring == nullptr || tail - (m_headSeen > ring->start ? m_headSeen : ring->start) > ring->mask) {
            ring = MakeRoom(word, tail);
            if (ring == nullptr) return false;
        }
        Slot& slot = ring->slots[(tail - ring->start) & ring->mask];
        slot.message = message;
        slot.sender = sender;
        m_word.store(static_cast<uint64_t>(tail + 1) << 1);
        return true;
    }

    struct Slot {
        IEsbMessage* message;
        IMessageService* sender;
    };
    // Consecutive entries of one ring, from `pos` up to `end`: what the taker
    // hands out without looking at the lane again.
    struct Run {
        const Slot* slots;
        int64_t start;  // the entry number of the ring's first slot
        int64_t mask;
        int64_t pos;
        int64_t end;
        const Slot& At(int64_t n) const { return slots[(n - start) & mask]; }
    };

    // Taker side.
    // Entries written so far (sequentially consistent, as above).
    int64_t Written() const { return static_cast<int64_t>(m_word.load() >> 1); }
    // Whether a putter is between taking the lane and publishing its entry.
    bool Busy() const { return (m_word.load(std::memory_order_relaxed) & kLocked) != 0; }
    // The next entry the taker hands out.
    int64_t TakerHead() const { return m_takerHead; }
    // The entries from TakerHead() up to `until` (at most Written()) that lie
    // in one ring; false when there are none.
    bool BeginRun(int64_t until, Run* run);
    // The taker has handed out the entries before `pos`: their slots are
    // free for putters. Once per run, not per entry.
    void EndRun(int64_t pos) {
        m_takerHead = pos;
        m_head.store(pos, std::memory_order_release);
    }

    CQueueLane(const CQueueLane&) = delete;
    CQueueLane& operator=(const CQueueLane&) = delete;

private:
    // Entry n of the lane lives in the newest ring whose start is at most n,
    // in slot (n - start) & mask. `newer` is stored before any entry of the
    // newer ring is published.
    struct Ring {
        std::atomic<Ring*> newer;
        int64_t start;
        int64_t mask;
        Slot slots[1];
    };
    static constexpr uint64_t kLocked = 1;

    void Lock(uint64_t* word);
    // The ring to write entry `tail` into once the ring in use is full: the
    // same one when the taker has freed room meanwhile, else a new one. Null
    // (and the lane unlocked) when memory runs out.
    Ring* MakeRoom(uint64_t word, int64_t tail);
    bool AddRing(int64_t tail);
    Ring* RingOf(int64_t n);

    // The putters' line: written count << 1 | lock bit, and what only the
    // putter that holds the lock touches.
    alignas(64) std::atomic<uint64_t> m_word{0};
    int64_t m_headSeen = 0;  // a reading of m_head, never ahead of it
    Ring* m_putterRing = nullptr;
    std::atomic<Ring*> m_firstRing{nullptr};
    const int64_t m_firstRingSlots;

    // The taker's line.
    alignas(64) std::atomic<int64_t> m_head{0};  // entries freed for putters
    int64_t m_takerHead = 0;
    Ring* m_takerRing = nullptr;
};

}  // namespace plexa_host
