/*
 * Reduces the ups and downs of several connections to the changes of one link, counting the
 * connected parts under a mutex.
 */
#include "host/bridge/link_parts.h"

namespace plexa_bridge {

void CLinkParts::PartUp() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (++m_up != m_count) return;
    if (!m_everUp) {
        m_everUp = true;
        m_link.Up();
        return;
    }
    m_link.Reconnected();
    m_report(LinkEvent::kReconnected);
}

void CLinkParts::PartDown(bool quiet) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // With three parts only the fall from 3 to 2 begins an outage; the count falls even when
    // quiet.
    if (m_up-- != m_count || quiet) return;
    m_link.Down();
    m_report(LinkEvent::kDisconnected);
}

bool CLinkParts::TakeAttempt(int32_t* attempts, int32_t maxReconnects) {
    if (maxReconnects >= 0 && *attempts >= maxReconnects) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_link.IsLost()) {
            m_link.Lost();
            m_report(LinkEvent::kLost);
        }
        return false;
    }
    ++*attempts;
    return true;
}

}  // namespace plexa_bridge
