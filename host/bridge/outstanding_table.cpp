#include "host/bridge/outstanding_table.h"

#include <cstring>

#include "interfaces/iesb_message.h"

namespace plexa_bridge {

COutstandingTable::COutstandingTable(size_t initialCapacity) {
    if (initialCapacity == 0) initialCapacity = 1;
    m_slots.resize(initialCapacity);
    m_free.reserve(initialCapacity);
    for (size_t i = initialCapacity; i > 0; --i) m_free.push_back(static_cast<uint32_t>(i - 1));
    m_ring.resize(initialCapacity * 2);
}

COutstandingTable::RequestId COutstandingTable::AddLocked(IMessageService* answerTo, IEsbMessage* request,
                                                          int64_t nowNs, int64_t deadlineNs,
                                                          int64_t intendedNs) {
    if (m_free.empty()) {
        size_t old = m_slots.size();
        m_slots.resize(old * 2);
        for (size_t i = m_slots.size(); i > old; --i) m_free.push_back(static_cast<uint32_t>(i - 1));
    }
    uint32_t index = m_free.back();
    m_free.pop_back();
    Slot& slot = m_slots[index];
    slot.busy = true;
    ++slot.generation;
    slot.answer_to = answerTo;
    slot.request = request;
    slot.sent_ns = nowNs;
    slot.intended_ns = intendedNs;
    slot.deadline_ns = deadlineNs;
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

void COutstandingTable::Free(uint32_t index) {
    m_slots[index].busy = false;
    m_slots[index].answer_to = nullptr;
    m_slots[index].request = nullptr;
    m_free.push_back(index);
    --m_busy;
}

void COutstandingTable::TakeSlot(uint32_t index, Taken* out) {
    const Slot& slot = m_slots[index];
    out->answer_to = slot.answer_to;
    out->request = slot.request;
    out->sent_ns = slot.sent_ns;
    out->intended_ns = slot.intended_ns;
    Free(index);
}

bool COutstandingTable::TakeForReply(RequestId id, Taken* out) {
    const Hold hold(m_mutex);
    if (Find(id) == nullptr) return false;
    TakeSlot(SlotOf(id), out);
    return true;
}

bool COutstandingTable::TakeExpired(int64_t nowNs, Taken* out) {
    const Hold hold(m_mutex);
    while (m_ringSize > 0) {
        const Deadline& front = m_ring[m_ringHead];
        Slot* slot = Find(front.id);
        if (slot != nullptr && front.deadline_ns > nowNs) return false;
        RequestId id = front.id;
        m_ringHead = (m_ringHead + 1) % m_ring.size();
        --m_ringSize;
        if (slot == nullptr) continue;  // answered already
        TakeSlot(SlotOf(id), out);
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
    std::vector<IEsbMessage*> requests;
    size_t dropped = 0;
    {
        const Hold hold(m_mutex);
        dropped = m_busy;
        for (uint32_t i = 0; i < m_slots.size(); ++i) {
            if (!m_slots[i].busy) continue;
            if (m_slots[i].request != nullptr) requests.push_back(m_slots[i].request);
            Free(i);
        }
        m_ringHead = 0;
        m_ringSize = 0;
    }
    // Released outside the lock: a release may call into the factory.
    for (IEsbMessage* request : requests) request->Release();
    return dropped;
}

size_t COutstandingTable::Outstanding() const {
    const Hold hold(m_mutex);
    return m_busy;
}

}  // namespace plexa_bridge
