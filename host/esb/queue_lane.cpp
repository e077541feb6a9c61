#include "host/esb/queue_lane.h"

#include <cstddef>
#include <new>
#include <thread>

#include "plexa_os/word_wait.h"

namespace plexa_host {

namespace {
// A putter that finds the lane taken pauses this many times before it gives
// its core away: with more threads than cores the holder may be waiting for
// one.
constexpr int kPausesBeforeYield = 64;
}  // namespace

CQueueLane::~CQueueLane() {
    Ring* ring = m_firstRing.load(std::memory_order_relaxed);
    while (ring != nullptr) {
        Ring* newer = ring->newer.load(std::memory_order_relaxed);
        ring->~Ring();
        ::operator delete(ring);
        ring = newer;
    }
}

void CQueueLane::Lock(uint64_t* word) {
    uint64_t seen = m_word.load(std::memory_order_relaxed);
    for (int pauses = 0;; ++pauses) {
        if ((seen & kLocked) == 0 &&
            m_word.compare_exchange_weak(seen, seen | kLocked, std::memory_order_acquire,
                                         std::memory_order_relaxed)) {
            *word = seen;
            return;
        }
        if (pauses < kPausesBeforeYield) {
            PLEXA2::detail::CpuPause();
        } else {
            std::this_thread::yield();
        }
        seen = m_word.load(std::memory_order_relaxed);
    }
}

bool CQueueLane::AddRing(int64_t tail) {
    const int64_t slots = m_putterRing == nullptr ? m_firstRingSlots : (m_putterRing->mask + 1) * 2;
    void* memory =
        ::operator new(offsetof(Ring, slots) + sizeof(Slot) * static_cast<size_t>(slots), std::nothrow);
    if (memory == nullptr) return false;
    Ring* ring = new (memory) Ring;
    ring->newer.store(nullptr, std::memory_order_relaxed);
    ring->start = tail;
    ring->mask = slots - 1;
    // The taker reaches the ring only through a written count past `start`,
    // which is stored after this.
    if (m_putterRing == nullptr) {
        m_firstRing.store(ring, std::memory_order_release);
    } else {
        m_putterRing->newer.store(ring, std::memory_order_release);
    }
    m_putterRing = ring;
    return true;
}

CQueueLane::Ring* CQueueLane::MakeRoom(uint64_t word, int64_t tail) {
    m_headSeen = m_head.load(std::memory_order_acquire);
    Ring* ring = m_putterRing;
    if (ring != nullptr && tail - (m_headSeen > ring->start ? m_headSeen : ring->start) <= ring->mask)
        return ring;
    if (!AddRing(tail)) {
        m_word.store(word, std::memory_order_release);
        return nullptr;
    }
    return m_putterRing;
}

CQueueLane::Ring* CQueueLane::RingOf(int64_t n) {
    Ring* ring = m_takerRing;
    if (ring == nullptr) ring = m_firstRing.load(std::memory_order_acquire);
    for (;;) {
        Ring* newer = ring->newer.load(std::memory_order_acquire);
        if (newer == nullptr || newer->start > n) break;
        // Every entry of the older ring has been read and putters write only
        // the newest: a lane that once grew through many rings keeps one.
        m_firstRing.store(newer, std::memory_order_relaxed);
        ring->~Ring();
        ::operator delete(ring);
        ring = newer;
    }
    m_takerRing = ring;
    return ring;
}

bool CQueueLane::BeginRun(int64_t until, Run* run) {
    const int64_t n = m_takerHead;
    if (n >= until) return false;
    Ring* ring = RingOf(n);
    Ring* newer = ring->newer.load(std::memory_order_acquire);
    run->slots = ring->slots;
    run->start = ring->start;
    run->mask = ring->mask;
    run->pos = n;
    run->end = newer != nullptr && newer->start < until ? newer->start : until;
    return true;
}

}  // namespace plexa_host
