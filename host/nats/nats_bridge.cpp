#include "host/nats/nats_bridge.h"

#include <memory>

#include "host/nats/nats_transport.h"

namespace plexa_nats {

plexa_bridge::BridgeSettings SettingsOf(const BridgeOptions& options) {
    plexa_bridge::BridgeSettings s;
    s.timeout_ms = options.timeout_ms;
    s.notices = options.notices;
    s.notice_prefix = options.notice_prefix;
    s.reply_threads = options.reply_threads;
    s.mode = options.mode;
    s.payload = options.payload;
    return s;
}

CNatsBridge* CNatsBridge::Create(const BridgeOptions& options, IMessageFactory* factory, std::string* error) {
    auto* bridge = new CNatsBridge(options, factory);
    if (!bridge->Open(error)) {
        bridge->Release();
        return nullptr;
    }
    return bridge;
}

CNatsBridge::CNatsBridge(const BridgeOptions& options, IMessageFactory* factory)
    : CRequestBridge(std::make_unique<CNatsTransport>(options.connection, options.subject),
                     SettingsOf(options), factory),
      m_subject(options.subject) {
    SetName("nats-bridge");
}

}  // namespace plexa_nats
