// What serve's transports over a broker share where each worker reads on a
// connection of its own that it makes again after a fault: the link's book
// kept from the workers' connections (with serve's lines for its changes),
// the broker's address as shown and the description of what is answered.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "host/bridge/link_parts.h"
#include "host/bridge/serve_loop.h"

namespace plexa_bridge {

class CBrokerServeTransport : public ServeTransport {
public:
    bool Lost() const override { return m_parts.State().IsLost(); }
    LinkFigures Link() const override { return m_parts.State().Figures(); }
    const TransportNames& Names() const override { return m_names; }
    const std::string& DisplayUrl() const override { return m_displayUrl; }

protected:
    // `names` must outlive the transport; `displayUrl` holds no credentials.
    CBrokerServeTransport(const TransportNames& names, std::string displayUrl);

    // The description of a serve named `name` that answers `source` ("queue
    // plexa.requests").
    ServeDescription DescribeSource(const std::string& name, const std::string& source) const;
    // One more attempt of a worker that is down, reconnectWaitMs after the
    // last; false, without waiting, once the link is lost or the worker's
    // maxReconnects are used up.
    bool TakeReconnectAttempt(int32_t* attempts, int32_t maxReconnects, int32_t reconnectWaitMs);

    CLinkParts m_parts;

private:
    const TransportNames& m_names;
    std::string m_displayUrl;
    FILE* m_notices = stderr;
};

}  // namespace plexa_bridge
