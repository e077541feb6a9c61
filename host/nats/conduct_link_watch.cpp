/*
 * Follows the conductor's own connection by comparing, at each Look, the link's state and
 * disconnect count with those remembered from before. Begin must come first: it sets the times and
 * the count that Look and UpFor measure from. A change is printed once and returned as a state,
 * while a link that stays up or down within the bound is silent.
 */
#include "host/nats/conduct_link_watch.h"

#include <cstdio>

namespace plexa_nats {

OwnLinkWatch::OwnLinkWatch(ControlLink* link, std::string server, std::string runId, double boundSeconds,
                           const char* prefix, std::function<void()> beforeLine)
    : m_link(link),
      m_server(std::move(server)),
      m_runId(std::move(runId)),
      m_bound(boundSeconds),
      m_prefix(prefix),
      m_beforeLine(std::move(beforeLine)) {}

double OwnLinkWatch::Since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

void OwnLinkWatch::Begin() {
    m_upSince = m_lastLook = Clock::now();
    // Disconnects from before the watch are thus not reported as an outage.
    m_disconnectsSeen = m_link->Disconnects();
    m_down = false;
    m_outageSeconds = 0;
}

double OwnLinkWatch::UpFor() const { return m_down ? 0.0 : Since(m_upSince); }

OwnLinkWatch::State OwnLinkWatch::Look() {
    const Clock::time_point now = Clock::now();
    const double pass = std::chrono::duration<double>(now - m_lastLook).count();
    m_lastLook = now;
    if (m_link->Lost()) {
        m_beforeLine();
        std::fprintf(stderr,
                     "%serror: the connection to the NATS server %s closed for good (reconnects used up); "
                     "the agents keep their results (plexa-host conduct --collect %s)\n",
                     m_prefix, m_server.c_str(), m_runId.c_str());
        return State::kGone;
    }
    // Read before Connected(), so that a drop between the two calls still shows as a changed count
    // on a later pass.
    const uint64_t disconnects = m_link->Disconnects();
    if (!m_link->Connected()) {
        if (!m_down) {
            m_down = true;
            m_downSince = now;
            m_beforeLine();
            std::fprintf(stderr, "%slost its connection to the NATS server %s; waiting up to %g s for it\n",
                         m_prefix, m_server.c_str(), m_bound);
        }
        // The whole time since the last pass counts as outage, so the sum is only as fine as the
        // loop's passes.
        m_outageSeconds += pass;
        // m_down stays set past the bound: another Look while still down would print the error
        // again.
        if (Since(m_downSince) <= m_bound) return State::kDown;
        m_beforeLine();
        std::fprintf(stderr,
                     "%serror: the NATS server %s did not come back within %g s; the agents keep their "
                     "results (plexa-host conduct --collect %s)\n",
                     m_prefix, m_server.c_str(), m_bound, m_runId.c_str());
        return State::kGone;
    }
    // A count gone from 1 to 2 with m_down false is a drop and reconnect between two passes; it is
    // reported as kBack after 0.0 s.
    if (!m_down && disconnects == m_disconnectsSeen) return State::kUp;
    // Back, also after an outage too short to be seen down here.
    const double down = m_down ? Since(m_downSince) : 0.0;
    m_down = false;
    m_disconnectsSeen = disconnects;
    m_upSince = now;
    m_beforeLine();
    std::fprintf(stderr,
                 "%sconnection to the NATS server back after %.1f s; asking the agents for what was missed\n",
                 m_prefix, down);
    return State::kBack;
}

}  // namespace plexa_nats
