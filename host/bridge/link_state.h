// The book of a link that a transport keeps itself (its client library
// reconnects on the transport's own loop, not on its own): whether it is up,
// its faults and the time without it. Any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "host/bridge/link_figures.h"

namespace plexa_bridge {

class CLinkState {
public:
    // The first connection is made.
    void Up();
    // The link failed (not our own close): counted, the outage begins.
    void Down();
    // A connection is made again after Down: counted, the outage ends.
    void Reconnected();
    // Our own close: no fault, and no longer up.
    void Shut() { m_up.store(false, std::memory_order_release); }
    // The reconnects are used up: nothing goes through any more.
    void Lost();

    bool Connected() const { return m_up.load(std::memory_order_acquire); }
    bool IsLost() const { return m_lost.load(std::memory_order_acquire); }
    LinkFigures Figures() const;

private:
    std::atomic<bool> m_up{false};
    std::atomic<bool> m_lost{false};
    mutable std::mutex m_mutex;
    uint64_t m_disconnects = 0;
    uint64_t m_reconnects = 0;
    int64_t m_outageStartNs = 0;  // 0: none on
    int64_t m_outageNs = 0;       // of the outages that ended
};

}  // namespace plexa_bridge
