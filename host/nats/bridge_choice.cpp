#include "host/nats/bridge_choice.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <pugixml.hpp>

#include "host/bridge/bridge_checks.h"
#include "host/nats/nats_connection.h"

namespace plexa_nats {

namespace {

bool ReadInt(const pugi::xml_node& node, const char* name, int32_t low, int32_t* out, std::string* error) {
    pugi::xml_attribute attribute = node.attribute(name);
    if (!attribute) return true;
    const char* text = attribute.value();
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE || value < low || value > INT32_MAX) {
        *error = std::string("<bridge ") + name + "=\"" + text + "\">: expected a whole number of at least " +
                 std::to_string(low);
        return false;
    }
    *out = static_cast<int32_t>(value);
    return true;
}

}  // namespace

bool ReadBridgeElement(const pugi::xml_node& chain, BridgeChoice* commands, std::string* error) {
    pugi::xml_node node = chain.child("bridge");
    // A bridge over another transport names it and not NATS.
    if (!node || (!node.attribute("nats") && (node.attribute("amqp") || node.attribute("mqtt")))) return true;
    if (!plexa_bridge::CheckBridgeAttributes(node, error)) return false;
    commands->bridge_in_chain = true;
    BridgeOptions& b = commands->bridge;
    ConnectionOptions& c = b.connection;
    auto given = [commands](const char* name) {
        return commands->given_on_command_line && commands->given_on_command_line(name);
    };
    auto text = [&node, &given](const char* name, std::string* out) {
        pugi::xml_attribute attribute = node.attribute(name);
        if (attribute && !given(name)) *out = attribute.value();
    };
    text("nats", &c.url);
    text("subject", &b.subject);
    text("tls_ca", &c.tls_ca);
    text("tls_cert", &c.tls_cert);
    text("tls_key", &c.tls_key);
    text("tls_hostname", &c.tls_hostname);
    text("creds", &c.creds);
    int32_t value = 0;
    if (!given("timeout_ms")) {
        value = b.timeout_ms;
        if (!ReadInt(node, "timeout_ms", 1, &value, error)) return false;
        b.timeout_ms = value;
    }
    if (!given("reconnect_wait_ms")) {
        value = c.reconnect_wait_ms;
        if (!ReadInt(node, "reconnect_wait_ms", 0, &value, error)) return false;
        c.reconnect_wait_ms = value;
    }
    if (!given("max_reconnects")) {
        value = c.max_reconnects;
        if (!ReadInt(node, "max_reconnects", -1, &value, error)) return false;
        c.max_reconnects = value;
    }
    if (!given("ping_interval_ms")) {
        value = c.ping_interval_ms;
        if (!ReadInt(node, "ping_interval_ms", 1, &value, error)) return false;
        c.ping_interval_ms = value;
    }
    if (!given("max_pings_out")) {
        value = c.max_pings_out;
        if (!ReadInt(node, "max_pings_out", 1, &value, error)) return false;
        c.max_pings_out = value;
    }
    if (!given("buffered")) {
        pugi::xml_attribute buffered = node.attribute("buffered");
        if (buffered) c.send_asap = !buffered.as_bool();
    }
    if (b.subject.empty()) {
        *error = "<bridge>: the subject is empty";
        return false;
    }
    return true;
}

bool BridgeRequested(const BridgeChoice& choice) {
    return choice.bridge_always || choice.bridge_in_chain ||
           (choice.given_on_command_line && choice.given_on_command_line("nats"));
}

plexa_bridge::BridgeRequest NatsBridgeRequest(BridgeChoice* choice) {
    plexa_bridge::BridgeRequest request;
    request.label = "NATS";
    request.read_chain = [choice](const pugi::xml_node& chain, std::string* error) {
        return ReadBridgeElement(chain, choice, error);
    };
    request.requested = [choice] { return BridgeRequested(*choice); };
    request.make = [choice](IMessageFactory* factory, std::string* error) -> plexa_bridge::CRequestBridge* {
        choice->bridge.notices = stderr;
        choice->bridge.notice_prefix = "[plexa-host] ";
        return CNatsBridge::Create(choice->bridge, factory, error);
    };
    // The bridge was the process's only NATS user.
    request.after_release = [] { CloseClientLibrary(); };
    request.connect_failed = &choice->connect_failed;
    return request;
}

plexa_host::AnsweringSideMaker BridgeSideMaker(BridgeChoice* choice,
                                               plexa_host::AnsweringSideMaker fallback) {
    return plexa_bridge::BridgeSideMaker({NatsBridgeRequest(choice)}, std::move(fallback));
}

}  // namespace plexa_nats
