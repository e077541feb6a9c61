// The client's registration, sent again until a serve answers it: a
// generator started before any serve (or while none listens) would
// otherwise send it once into the void and measure nothing. The bridge
// records the registration as it goes out; its sweeper sends it again, at
// once after the server said nobody listens, else once a second, under
// the same request id, until the answer comes or the bound passes.
//
// Thread-safe: Deliver's caller records, the sweeper resends, a reply
// thread marks it answered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace plexa_bridge {

class RegistrationRetry {
public:
    // `boundNs` 0: never sent again.
    explicit RegistrationRetry(int64_t boundNs) : m_boundNs(boundNs) {}

    int64_t BoundNs() const { return m_boundNs; }
    // The registration went out on `lane` as request `id`.
    void Sent(size_t lane, uint64_t id, const void* bytes, int32_t length, int64_t nowNs);
    // Its answer came: nothing more is sent.
    void Answered();
    // The server said nobody listens: the next send comes soon.
    void NobodyListened();
    // Whether `id` is the registration's, already answered: a second
    // answer, to one of its sends again, is no late reply.
    bool AnsweredBefore(uint64_t id) const;

    struct Send {
        size_t lane = 0;
        uint64_t id = 0;
        std::vector<char> bytes;
    };
    // The registration to send again now, if one is due (*out filled).
    bool Due(int64_t nowNs, Send* out);
    // A registration's request expired (the sweeper took it): when it is
    // the one still sent again, its bound passed unanswered; true then,
    // once, and Failed() from then on.
    bool Expire();
    bool Failed() const;
    uint64_t Resends() const;

private:
    const int64_t m_boundNs;
    mutable std::mutex m_mutex;
    bool m_pending = false;
    bool m_answered = false;
    bool m_failed = false;
    bool m_hurry = false;
    size_t m_lane = 0;
    uint64_t m_id = 0;
    int64_t m_lastNs = 0;
    uint64_t m_resends = 0;
    std::vector<char> m_bytes;
};

}  // namespace plexa_bridge
