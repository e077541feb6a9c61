// What the bridge's transports over a broker share where each part of the
// link (a reply lane, a publisher) is a connection that a thread of the
// transport makes again after a fault: the link's book kept from the parts
// (its changes told to the bridge), the broker's address as shown, the stop
// request of the transport's threads and the wait between attempts.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "host/bridge/link_parts.h"
#include "host/bridge/request_transport.h"

namespace plexa_bridge {

class CBrokerRequestTransport : public RequestTransport {
public:
    bool Connected() const override { return m_parts.State().Connected(); }
    bool Lost() const override { return m_parts.State().IsLost(); }
    LinkFigures Link() const override { return m_parts.State().Figures(); }
    const TransportNames& Names() const override { return m_names; }
    const std::string& DisplayUrl() const override { return m_displayUrl; }

protected:
    // `names` must outlive the transport; `displayUrl` holds no credentials.
    CBrokerRequestTransport(const TransportNames& names, std::string displayUrl);

    // A part connected (again); a part's connection failed (not told as the
    // link going down once the stop is asked for).
    void PartUp() { m_parts.PartUp(); }
    void PartDown() { m_parts.PartDown(Stopping()); }
    // Waits reconnectWaitMs (or less, at a stop) before a part's next
    // attempt; false when its maxReconnects are used up or the stop came.
    bool NextAttempt(int32_t* attempts, int32_t maxReconnects, int32_t reconnectWaitMs);
    // The stop request of the transport's threads, which wakes those
    // waiting between attempts.
    void RaiseStop();
    bool Stopping() const { return m_stop.load(); }

    ReplySink* m_sink = nullptr;  // set by Open before any part connects
    CLinkParts m_parts;

private:
    const TransportNames& m_names;
    std::string m_displayUrl;
    std::atomic<bool> m_stop{false};
    std::mutex m_waitMutex;
    std::condition_variable m_wake;
};

}  // namespace plexa_bridge
