/*
 * Keeps requests in reusable slots, with a free list to hand them out and a ring of deadlines to
 * expire them. Add fills a slot and queues its deadline; a reply, an expiry or a cancel frees the
 * slot, and whichever comes first wins because the id then matches no more. The public operations
 * hold the mutex throughout, and the private helpers rely on that.
 */
#include "host/bridge/outstanding_table.h"

#include <cstring>

namespace plexa_bridge {

namespace {
class Hold {
public:
    explicit Hold(PLEXA2::CThreadMutex& mutex) : m_mutex(mutex) { m_mutex.Acquire(); }
    ~Hold() { m_mutex.Release(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    PLEXA2::CThreadMutex& m_mutex;
};
}  // namespace

COutstandingTable::COutstandingTable(size_t initialCapacity) {
    // The slots grow by doubling and ring positions are taken modulo its size, so neither may
    // start at zero.
    if (initialCapacity == 0) initialCapacity = 1;
    m_slots.resize(initialCapacity);
    m_free.reserve(initialCapacity);
    // Filled downwards, so that the lowest slot is at the back and is handed out first.
    for (size_t i = initialCapacity; i > 0; --i) m_free.push_back(static_cast<uint32_t>(i - 1));
    m_ring.resize(initialCapacity * 2);
}

COutstandingTable::RequestId COutstandingTable::Add(IMessageService* answerTo, const void* bytes,
                                                    int32_t length, int64_t nowNs, int64_t deadlineNs,
                                                    int64_t intendedNs) {
    const Hold hold(m_mutex);
    if (m_free.empty()) {
        size_t old = m_slots.size();
        m_slots.resize(old * 2);
        for (size_t i = m_slots.size(); i > old; --i) m_free.push_back(static_cast<uint32_t>(i - 1));
    }
    uint32_t index = m_free.back();
    m_free.pop_back();
    Slot& slot = m_slots[index];
    slot.busy = true;
    // Raised at every use, so an old id cannot match the slot's next request. Generation 3 in slot
    // 5 gives the id 3 * 2^32 + 5; after reuse the slot holds generation 4 and that id finds
    // nothing.
    ++slot.generation;
    slot.answer_to = answerTo;
    slot.sent_ns = nowNs;
    slot.intended_ns = intendedNs;
    slot.deadline_ns = deadlineNs;
    size_t n = length > 0 ? static_cast<size_t>(length) : 0;
    slot.bytes.resize(n);
    if (n > 0) std::memcpy(slot.bytes.data(), bytes, n);
    ++m_busy;
    RequestId id = (static_cast<RequestId>(slot.generation) << 32) | index;
    PushDeadline({id, deadlineNs});
    return id;
}

void COutstandingTable::PushDeadline(Deadline d) {
    // Answered requests at the front make room before the ring grows.
    while (m_ringSize > 0 && Find(m_ring[m_ringHead].id) == nullptr) {
        m_ringHead = (m_ringHead + 1) % m_ring.size();
        --m_ringSize;
    }
    if (m_ringSize == m_ring.size()) {
        std::vector<Deadline> bigger(m_ring.size() * 2);
        // Copies the entries out oldest first, which is why the head can go back to 0 afterwards.
        for (size_t i = 0; i < m_ringSize; ++i) bigger[i] = m_ring[(m_ringHead + i) % m_ring.size()];
        m_ring.swap(bigger);
        m_ringHead = 0;
    }
    m_ring[(m_ringHead + m_ringSize) % m_ring.size()] = d;
    ++m_ringSize;
}

COutstandingTable::Slot* COutstandingTable::Find(RequestId id) {
    uint32_t index = SlotOf(id);
    if (index >= m_slots.size()) return nullptr;
    Slot& slot = m_slots[index];
    if (!slot.busy || slot.generation != GenerationOf(id)) return nullptr;
    return &slot;
}

// The generation and the byte buffer stay: the cleared busy flag already refuses the old id, and
// the next Add reuses the buffer's memory.
void COutstandingTable::Free(uint32_t index) {
    m_slots[index].busy = false;
    m_slots[index].answer_to = nullptr;
    m_free.push_back(index);
    --m_busy;
}

bool COutstandingTable::TakeForReply(RequestId id, Taken* out, std::vector<char>* bytes) {
    const Hold hold(m_mutex);
    Slot* slot = Find(id);
    if (slot == nullptr) return false;
    out->answer_to = slot->answer_to;
    out->sent_ns = slot->sent_ns;
    out->intended_ns = slot->intended_ns;
    // The slot gets the caller's old buffer in exchange, so both keep their capacity.
    if (bytes != nullptr) bytes->swap(slot->bytes);
    Free(SlotOf(id));
    return true;
}

bool COutstandingTable::TakeExpired(int64_t nowNs, Taken* out, std::vector<char>* bytes) {
    const Hold hold(m_mutex);
    while (m_ringSize > 0) {
        const Deadline& front = m_ring[m_ringHead];
        Slot* slot = Find(front.id);
        // Only a live request that is not yet due ends the search, since those behind it are due
        // no earlier. An entry whose request is gone is dropped whatever its deadline.
        if (slot != nullptr && front.deadline_ns > nowNs) return false;
        RequestId id = front.id;
        m_ringHead = (m_ringHead + 1) % m_ring.size();
        --m_ringSize;
        if (slot == nullptr) continue;  // answered already
        out->answer_to = slot->answer_to;
        out->sent_ns = slot->sent_ns;
        out->intended_ns = slot->intended_ns;
        bytes->swap(slot->bytes);
        Free(SlotOf(id));
        return true;
    }
    return false;
}

bool COutstandingTable::Cancel(RequestId id) {
    const Hold hold(m_mutex);
    if (Find(id) == nullptr) return false;
    Free(SlotOf(id));
    return true;
}

size_t COutstandingTable::Clear() {
    const Hold hold(m_mutex);
    // Read before the loop, as Free counts m_busy down to zero.
    size_t dropped = m_busy;
    for (uint32_t i = 0; i < m_slots.size(); ++i) {
        if (m_slots[i].busy) Free(i);
    }
    m_ringHead = 0;
    m_ringSize = 0;
    return dropped;
}

size_t COutstandingTable::Outstanding() const {
    const Hold hold(m_mutex);
    return m_busy;
}

}  // namespace plexa_bridge
