// The bridge over NATS: the bridge of host/bridge/ on the NATS transport,
// with NATS's settings in one place.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/bridge/request_bridge.h"
#include "host/nats/nats_connection.h"

class IMessageFactory;

namespace plexa_nats {

using plexa_bridge::BridgeSecond;
using plexa_bridge::BridgeStats;
using plexa_bridge::ServeHostFigures;

struct BridgeOptions {
    ConnectionOptions connection;
    std::string subject = "plexa.requests";
    // As plexa_bridge::BridgeSettings: the time-out, where the link's
    // notices go, the reply lanes (each a subscription read by a thread).
    int32_t timeout_ms = 5000;
    FILE* notices = nullptr;
    std::string notice_prefix;
    int32_t reply_threads = 2;
    // Towards the user's own service (host/bridge/request_bridge.h): the
    // requests go to `subject` and whatever comes back is the answer.
    plexa_bridge::RequestMode mode = plexa_bridge::RequestMode::kServe;
    std::vector<char> payload;
};

// The bridge's settings that do not depend on the transport, from `options`.
plexa_bridge::BridgeSettings SettingsOf(const BridgeOptions& options);

class CNatsBridge final : public plexa_bridge::CRequestBridge {
public:
    // Connects, subscribes to the reply subjects and starts the sweeper.
    // Null with *error set (never holding credentials) when that fails.
    static CNatsBridge* Create(const BridgeOptions& options, IMessageFactory* factory, std::string* error);

    const std::string& Subject() const { return m_subject; }

private:
    CNatsBridge(const BridgeOptions& options, IMessageFactory* factory);
    ~CNatsBridge() override = default;

    std::string m_subject;
};

}  // namespace plexa_nats
