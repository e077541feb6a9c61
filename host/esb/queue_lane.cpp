/*
 * Passes message and sender pairs from several putters to one taker through rings that grow. Push
 * works under a spin lock and publishes an entry by storing m_tail; Pop takes no lock and frees
 * the slot by storing m_head. Each side keeps its last reading of the other's counter and loads it
 * again only when that reading shows no room or no entry.
 */
#include "host/esb/queue_lane.h"

#include <cstddef>
#include <new>

namespace plexa_host {

CQueueLane::~CQueueLane() {
    for (int r = 0; r <= m_putterRing; ++r) delete[] m_rings[r].slots;
}

bool CQueueLane::AddRing() {
    if (m_putterRing + 1 == kMaxRings) return false;
    // The first ring has 256 slots, the next 512: sizes stay powers of two, so that `& mask` wraps
    // like a modulo.
    const int64_t slots = m_putterRing < 0 ? kFirstRingSlots : (m_rings[m_putterRing].mask + 1) * 2;
    Slot* memory = new (std::nothrow) Slot[static_cast<size_t>(slots)];
    if (memory == nullptr) return false;
    // The taker reaches this ring only through an m_tail at or past `start`,
    // which is stored (release) after this.
    m_rings[m_putterRing + 1] = Ring{memory, slots - 1, m_tail.load(std::memory_order_relaxed)};
    ++m_putterRing;
    m_ringCount.store(m_putterRing + 1, std::memory_order_release);
    return true;
}

bool CQueueLane::Push(IEsbMessage* message, IMessageService* sender) {
    Lock();
    const int64_t tail = m_tail.load(std::memory_order_relaxed);
    if (m_putterRing < 0 || tail - m_headSeen > m_rings[m_putterRing].mask) {
        m_headSeen = m_head.load(std::memory_order_acquire);
        if ((m_putterRing < 0 || tail - m_headSeen > m_rings[m_putterRing].mask) && !AddRing()) {
            Unlock();
            return false;
        }
    }
    const Ring& ring = m_rings[m_putterRing];
    // If 256 entries wait untaken, entry 256 opens a ring with start 256 and goes to its slot 0.
    Slot& slot = ring.slots[(tail - ring.start) & ring.mask];
    slot.message = message;
    slot.sender = sender;
    m_tail.store(tail + 1, std::memory_order_release);
    Unlock();
    return true;
}

bool CQueueLane::Pop(IEsbMessage** message, IMessageService** sender) {
    const int64_t head = m_head.load(std::memory_order_relaxed);
    if (head >= m_tailSeen) {
        m_tailSeen = m_tail.load(std::memory_order_acquire);
        if (head >= m_tailSeen) return false;
        // Read after m_tail, so the count covers the ring of every entry below m_tailSeen.
        m_ringsSeen = m_ringCount.load(std::memory_order_acquire);
    }
    while (m_takerRing + 1 < m_ringsSeen && m_rings[m_takerRing + 1].start <= head) ++m_takerRing;
    const Ring& ring = m_rings[m_takerRing];
    const Slot& slot = ring.slots[(head - ring.start) & ring.mask];
    *message = slot.message;
    *sender = slot.sender;
    m_head.store(head + 1, std::memory_order_release);
    return true;
}

}  // namespace plexa_host
