/*
 * Holds what a serve's workers share on a broker: link changes are printed as notices, the
 * answered source is described, and reconnect attempts are counted and spaced out. The attempt
 * that finds a worker's reconnects used up marks the whole link as lost, which comes back as a
 * notice through the callback given to the link's parts.
 */
#include "host/bridge/broker_serve_transport.h"

#include <chrono>
#include <thread>
#include <utility>

namespace plexa_bridge {

// The callback runs under the lock of m_parts, so it must not call PartUp, PartDown or
// TakeAttempt, which take the same lock.
CBrokerServeTransport::CBrokerServeTransport(const TransportNames& names, std::string displayUrl)
    : m_parts([this](LinkEvent event) {
          if (m_notices == nullptr) return;
          const char* url = m_displayUrl.c_str();
          switch (event) {
              case LinkEvent::kReconnected:
                  std::fprintf(m_notices, "[serve] reconnected to %s\n", url);
                  break;
              case LinkEvent::kDisconnected:
                  std::fprintf(m_notices, "[serve] disconnected, reconnecting to %s\n", url);
                  break;
              case LinkEvent::kLost:
                  std::fprintf(m_notices, "[serve] connection closed for good (reconnects used up): %s\n",
                               url);
                  break;
          }
      }),
      m_names(names),
      m_displayUrl(std::move(displayUrl)) {}

ServeDescription CBrokerServeTransport::DescribeSource(const std::string& name,
                                                       const std::string& source) const {
    const std::string server = std::string(m_names.label) + " " + m_displayUrl;
    ServeDescription d;
    d.lines = {{"server", server}, {"name", name}, {"answering", source}};
    d.members = {{"transport", m_names.key}, {"server", m_displayUrl}, {"name", name}, {"source", source}};
    d.answering = source + " on " + server;
    return d;
}

bool CBrokerServeTransport::TakeReconnectAttempt(int32_t* attempts, int32_t maxReconnects,
                                                 int32_t reconnectWaitMs) {
    // The lost link is checked first, so once one worker has used up its attempts the others give
    // up too, whatever they have left.
    if (m_parts.State().IsLost() || !m_parts.TakeAttempt(attempts, maxReconnects)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(reconnectWaitMs));
    return true;
}

}  // namespace plexa_bridge
