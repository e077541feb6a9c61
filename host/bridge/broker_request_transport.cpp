#include "host/bridge/broker_request_transport.h"

#include <chrono>
#include <utility>

namespace plexa_bridge {

CBrokerRequestTransport::CBrokerRequestTransport(const TransportNames& names, std::string displayUrl)
    : m_parts([this](LinkEvent event) { m_sink->OnLinkEvent(event); }),
      m_names(names),
      m_displayUrl(std::move(displayUrl)) {}

bool CBrokerRequestTransport::NextAttempt(int32_t* attempts, int32_t maxReconnects, int32_t reconnectWaitMs) {
    if (!m_parts.TakeAttempt(attempts, maxReconnects)) return false;
    std::unique_lock<std::mutex> lock(m_waitMutex);
    m_wake.wait_for(lock, std::chrono::milliseconds(reconnectWaitMs), [this] { return m_stop.load(); });
    return !m_stop.load();
}

void CBrokerRequestTransport::RaiseStop() {
    m_stop.store(true);
    // Under the lock, so that a thread between its look at the request and
    // its wait cannot miss the wake-up.
    { std::lock_guard<std::mutex> lock(m_waitMutex); }
    m_wake.notify_all();
}

}  // namespace plexa_bridge
