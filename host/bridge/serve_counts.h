// What a serve process answered, whatever bus it answers on.
#pragma once

#include <array>
#include <cstdint>

namespace plexa_bridge {

// Per-sender counts cover sender indexes 0 to 99, the client's limit.
inline constexpr int kMaxSenders = 100;

struct ServeCounts {
    uint64_t served = 0;  // replies published, registrations included
    uint64_t registrations = 0;
    uint64_t malformed = 0;         // requests that did not load (not answered)
    uint64_t no_reply_subject = 0;  // requests naming no reply address
    uint64_t publish_failed = 0;
    uint64_t refused_pending = 0;  // answered as refused: too many requests waiting
    uint64_t refused = 0;          // answered as refused by the refuse_every fault
    uint64_t dropped = 0;          // not answered (drop_every, or answer_registration=0)
    uint64_t duplicated = 0;       // second replies sent
    uint64_t delayed = 0;
    uint64_t misaddressed = 0;
    std::array<uint64_t, kMaxSenders> per_sender{};  // test requests by sender index
    uint64_t other_sender = 0;                       // test requests naming no sender in range

    void Add(const ServeCounts& other);
};

}  // namespace plexa_bridge
