/*
 * Keeps a link's state as two atomic flags, read without a lock, and its fault counts and outage
 * times under a mutex.
 */
#include "host/bridge/link_state.h"

#include <chrono>

namespace plexa_bridge {

namespace {
// The steady clock keeps a change of the system time out of the outage lengths.
int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

void CLinkState::Up() { m_up.store(true, std::memory_order_release); }

void CLinkState::Down() {
    m_up.store(false, std::memory_order_release);
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_disconnects;
    // A second fault within an outage keeps the first start.
    if (m_outageStartNs == 0) m_outageStartNs = NowNs();
}

void CLinkState::Reconnected() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_reconnects;
        if (m_outageStartNs != 0) m_outageNs += NowNs() - m_outageStartNs;
        m_outageStartNs = 0;
    }
    m_up.store(true, std::memory_order_release);
}

void CLinkState::Lost() {
    m_up.store(false, std::memory_order_release);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_outageStartNs != 0) m_outageNs += NowNs() - m_outageStartNs;
    m_outageStartNs = 0;
    m_lost.store(true, std::memory_order_release);
}

LinkFigures CLinkState::Figures() const {
    LinkFigures f;
    f.lost = IsLost();
    std::lock_guard<std::mutex> lock(m_mutex);
    f.disconnects = m_disconnects;
    f.reconnects = m_reconnects;
    // An outage still on is added up to now but not closed, so repeated calls do not count it
    // twice.
    f.disconnected_ns = m_outageNs + (m_outageStartNs != 0 ? NowNs() - m_outageStartNs : 0);
    return f;
}

}  // namespace plexa_bridge
