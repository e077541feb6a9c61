// A conductor's own link to the NATS server, followed while it watches a
// run: an outage of its own is told apart from its agents' silence, and
// the end of one is reported once, so that the agents can be asked for
// what was missed. Lines go to standard error.
//
// The conductor's thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "host/nats/control_link.h"

namespace plexa_nats {

class OwnLinkWatch {
public:
    enum class State {
        kUp,
        kBack,  // up again after an outage (once per outage)
        kDown,  // down, within the bound
        kGone,  // closed for good, or down past the bound: said in one line
    };

    // `server` as shown (no credentials); `boundSeconds` the longest outage
    // waited for; `beforeLine` ends a progress line drawn in place.
    OwnLinkWatch(ControlLink* link, std::string server, std::string runId, double boundSeconds,
                 const char* prefix, std::function<void()> beforeLine);

    // From now on the link counts as up.
    void Begin();
    // Looks at the link; once each pass of the conductor's loop.
    State Look();
    // Seconds since the link was last seen coming up (or Begin).
    double UpFor() const;
    // Seconds the link was down since Begin.
    double OutageSeconds() const { return m_outageSeconds; }

private:
    using Clock = std::chrono::steady_clock;
    static double Since(Clock::time_point t);

    ControlLink* m_link;
    std::string m_server;
    std::string m_runId;
    double m_bound;
    const char* m_prefix;
    std::function<void()> m_beforeLine;
    bool m_down = false;
    Clock::time_point m_downSince, m_upSince, m_lastLook;
    uint64_t m_disconnectsSeen = 0;
    double m_outageSeconds = 0;
};

}  // namespace plexa_nats
