#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "plexa_os/thread_mutex.h"

class IMessageService;

namespace plexa_bridge {

// Requests published and not yet answered, each kept with what its answer
// needs: the service to answer, the send time, its deadline and a copy of
// its serialised form (from which a timed-out answer is built once the
// request message itself is gone).
//
// A request id names a slot and the slot's generation, so a reply for a
// request that was already answered (late, or answered twice by the far
// side) finds no match and is counted, never delivered. Exactly one of
// TakeForReply, TakeExpired and Cancel succeeds for each id.
//
// Thread-safe; every operation takes one short lock. Senders and the reply
// thread meet on it at every request, so it spins briefly before it sleeps:
// a lock that slept at once cost a switch on most of those meetings. Slots
// and their byte buffers are reused, so steady state allocates nothing.
class COutstandingTable {
public:
    using RequestId = uint64_t;

    struct Taken {
        IMessageService* answer_to = nullptr;
        int64_t sent_ns = 0;
        int64_t intended_ns = 0;  // a paced request's intended start, else 0
    };

    explicit COutstandingTable(size_t initialCapacity = 1024);

    // Registers a request and copies its bytes.
    RequestId Add(IMessageService* answerTo, const void* bytes, int32_t length, int64_t nowNs,
                  int64_t deadlineNs, int64_t intendedNs = 0);

    // The request's reply came (or the far side refused it): true (and *out
    // filled) when it was still outstanding. With `bytes`, the request's
    // bytes are swapped into it (the caller keeps and reuses that buffer),
    // for an answer built from the request itself.
    bool TakeForReply(RequestId id, Taken* out, std::vector<char>* bytes = nullptr);

    // The oldest request whose deadline is not after `nowNs`: true, with
    // its bytes swapped into *bytes (the caller keeps and reuses that
    // buffer). Deadlines come in send order because every request of a
    // table has the same time-out.
    bool TakeExpired(int64_t nowNs, Taken* out, std::vector<char>* bytes);

    // The request could not be published: true when it was still
    // outstanding (and is now gone); false when its deadline passed in the
    // meantime and it was taken as expired.
    bool Cancel(RequestId id);

    // Every outstanding request is dropped (at stop); their number.
    size_t Clear();

    size_t Outstanding() const;

private:
    struct Slot {
        uint32_t generation = 0;
        bool busy = false;
        IMessageService* answer_to = nullptr;
        int64_t sent_ns = 0;
        int64_t intended_ns = 0;
        int64_t deadline_ns = 0;
        std::vector<char> bytes;
    };
    struct Deadline {
        RequestId id;
        int64_t deadline_ns;
    };

    static uint32_t SlotOf(RequestId id) { return static_cast<uint32_t>(id & 0xffffffffu); }
    static uint32_t GenerationOf(RequestId id) { return static_cast<uint32_t>(id >> 32); }
    Slot* Find(RequestId id);
    void Free(uint32_t slot);
    void PushDeadline(Deadline d);

    mutable PLEXA2::CThreadMutex m_mutex;
    std::vector<Slot> m_slots;
    std::vector<uint32_t> m_free;
    // Ring of deadlines in send order; entries of answered requests stay
    // until they reach the front and are skipped there.
    std::vector<Deadline> m_ring;
    size_t m_ringHead = 0;
    size_t m_ringSize = 0;
    size_t m_busy = 0;
};

}  // namespace plexa_bridge
