// The answering side's counted faults, one rule for every answering side
// (the in-process answering service and serve): request n meets fault F
// when (n + seed) % every_F == 0, so a run is the same every time; 0 turns
// a fault off. Registrations are not numbered.
//
// What happens to one request, in this order:
//   1. refuse      numbered among the requests delivered: handed back
//                  unanswered (the caller keeps it), before anything else;
//   then, numbered among the requests not refused:
//   2. drop        released unanswered: no processing time, no later fault;
//   3. processing  the fixed time of every answer (processing_ms);
//   4. delay       delay_ms more;
//   5. misaddress  the answer names misaddress_index as its sender;
//   6. duplicate   a copy of that answer follows it.
#pragma once

#include <atomic>
#include <cstdint>

namespace plexa_host {

struct AnswerOptions;

// What to do with one request that was not refused, steps 2 to 6.
struct AnswerPlan {
    bool drop = false;
    int32_t processingMs = 0;
    bool delay = false;
    int32_t delayMs = 0;
    bool misaddress = false;
    int32_t misaddressIndex = 0;
    bool duplicate = false;
};

// Threads: all of it from any number of threads.
class CAnswerFaults {
public:
    explicit CAnswerFaults(const AnswerOptions& options);

    // The number of the next request delivered, from 1; 0 while no refusal
    // is set (the threads then share no counter for nothing).
    uint32_t NumberDelivered() {
        return m_numberDelivered ? m_delivered.fetch_add(1, std::memory_order_relaxed) + 1 : 0;
    }
    // The number of the next request not refused, from 1; 0 while none of
    // steps 2, 4, 5 and 6 is set.
    uint32_t NumberAccepted() {
        return m_numberAccepted ? m_accepted.fetch_add(1, std::memory_order_relaxed) + 1 : 0;
    }
    // Whether steps 2 to 6 do anything at all: without them every request is
    // answered at once, as it came.
    bool AnyAfterRefusal() const { return m_numberAccepted || m_processingMs != 0; }
    // Whether any step does anything at all.
    bool Any() const { return m_refuseEvery != 0 || AnyAfterRefusal(); }

    // Whether the request delivered as number `delivered` is refused.
    bool Refuses(uint32_t delivered) const { return Meets(delivered, m_refuseEvery); }
    // What to do with the request accepted as number `accepted`.
    AnswerPlan Plan(uint32_t accepted) const;

    CAnswerFaults(const CAnswerFaults&) = delete;
    CAnswerFaults& operator=(const CAnswerFaults&) = delete;

private:
    bool Meets(uint32_t n, uint32_t every) const { return every != 0 && (n + m_seed) % every == 0; }

    const uint32_t m_seed;
    const uint32_t m_refuseEvery;
    const uint32_t m_dropEvery;
    const uint32_t m_duplicateEvery;
    const uint32_t m_delayEvery;
    const uint32_t m_misaddressEvery;
    const int32_t m_processingMs;
    const int32_t m_delayMs;
    const int32_t m_misaddressIndex;

    const bool m_numberDelivered;
    const bool m_numberAccepted;
    std::atomic<uint32_t> m_delivered{0};
    std::atomic<uint32_t> m_accepted{0};
};

}  // namespace plexa_host
