#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "plexa_os/thread_mutex.h"

class IEsbMessage;
class IMessageService;

namespace plexa_bridge {

// Requests published and not yet answered, each kept with what its answer
// needs: the service to answer, the send time, its deadline and the request
// message itself, which the table holds until the request ends (its reply,
// its time-out or its refusal hands the message back to the bridge, which
// answers with it) instead of a copy of its bytes.
//
// A request id names a slot and the slot's generation, so a reply for a
// request that was already answered (late, or answered twice by the far
// side) finds no match and is counted, never delivered. Exactly one of
// TakeForReply, TakeExpired and Cancel succeeds for each id.
//
// Thread-safe; every operation takes one short lock. Senders and the reply
// thread meet on it at every request, so it spins briefly before it sleeps:
// a lock that slept at once cost a switch on most of those meetings. Slots
// are reused, so steady state allocates nothing.
class COutstandingTable {
public:
    using RequestId = uint64_t;

    struct Taken {
        IMessageService* answer_to = nullptr;
        IEsbMessage* request = nullptr;  // the caller's from here on
        int64_t sent_ns = 0;
        int64_t intended_ns = 0;  // a paced request's intended start, else 0
    };

    explicit COutstandingTable(size_t initialCapacity = 1024);

    // Registers a request, which the table holds from here on. `beforeSeen`
    // is called with the new id under the table's lock, before any other
    // thread can take the request: what the request must carry of its id
    // (a transport's frame head) is written there.
    template <typename BeforeSeen>
    RequestId Add(IMessageService* answerTo, IEsbMessage* request, int64_t nowNs, int64_t deadlineNs,
                  int64_t intendedNs, BeforeSeen beforeSeen) {
        const Hold hold(m_mutex);
        const RequestId id = AddLocked(answerTo, request, nowNs, deadlineNs, intendedNs);
        beforeSeen(id);
        return id;
    }
    RequestId Add(IMessageService* answerTo, IEsbMessage* request, int64_t nowNs, int64_t deadlineNs,
                  int64_t intendedNs = 0) {
        return Add(answerTo, request, nowNs, deadlineNs, intendedNs, [](RequestId) {});
    }

    // The request's reply came (or the far side refused it): true (and *out
    // filled) when it was still outstanding.
    bool TakeForReply(RequestId id, Taken* out);

    // The oldest request whose deadline is not after `nowNs`: true, with it
    // in *out. Deadlines come in send order because every request of a
    // table has the same time-out.
    bool TakeExpired(int64_t nowNs, Taken* out);

    // The request could not be published: true when it was still
    // outstanding (and is now gone, its message the caller's again); false
    // when its deadline passed in the meantime and it was taken as expired.
    bool Cancel(RequestId id);

    // Every outstanding request is dropped (at stop), its message released;
    // their number.
    size_t Clear();

    size_t Outstanding() const;

private:
    class Hold {
    public:
        explicit Hold(PLEXA2::CThreadMutex& mutex) : m_mutex(mutex) { m_mutex.Acquire(); }
        ~Hold() { m_mutex.Release(); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        PLEXA2::CThreadMutex& m_mutex;
    };
    struct Slot {
        uint32_t generation = 0;
        bool busy = false;
        IMessageService* answer_to = nullptr;
        IEsbMessage* request = nullptr;
        int64_t sent_ns = 0;
        int64_t intended_ns = 0;
        int64_t deadline_ns = 0;
    };
    RequestId AddLocked(IMessageService* answerTo, IEsbMessage* request, int64_t nowNs, int64_t deadlineNs,
                        int64_t intendedNs);
    void TakeSlot(uint32_t index, Taken* out);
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
