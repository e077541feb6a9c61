// plexa-host's MQTT 5 options: the bridge over an MQTT broker (--mqtt) and
// `serve --mqtt`.
#include <CLI/CLI.hpp>
#include <climits>
#include <cstdio>
#include <map>
#include <pugixml.hpp>

#include "host/bridge/bridge_checks.h"
#include "host/bridge/request_bridge.h"
#include "host/cli/transport_commands.h"
#include "host/mqtt/mqtt_serve.h"
#include "host/mqtt/mqtt_transport.h"

namespace plexa_host {

namespace {

constexpr char kUrlHelp[] =
    "MQTT broker URL (mqtt://user:password@host:1883, mqtts:// for TLS);\n"
    "credentials are never printed. Without a value the URL comes from\n"
    "PLEXA_MQTT_URL (keeps it off the process list)";

// The options of a link to the broker, on the main command and on serve;
// into *given, those a <bridge> attribute also holds, by its name.
void AddLinkOptions(CLI::App& app, plexa_mqtt::MqttOptions* o, const char* group,
                    std::map<std::string, CLI::Option*>* given = nullptr) {
    std::map<std::string, CLI::Option*> options;
    options["qos"] = app.add_option("--mqtt-qos", o->qos,
                                    "0: at most once; 1: every request and reply acknowledged by the broker\n"
                                    "(default 0)")
                         ->type_name("0|1")
                         ->check(CLI::Range(0, 1))
                         ->group(group);
    app.add_option("--mqtt-credentials", o->credentials_file,
                   "File whose first line is user:password (instead of the URL's)")
        ->type_name("FILE")
        ->check(CLI::ExistingFile)
        ->group(group);
    options["tls_ca"] =
        app.add_option("--mqtt-tls-ca", o->tls_ca,
                       "Trusted CA certificates (PEM) for TLS, which it turns on (default: the system's)")
            ->type_name("FILE")
            ->check(CLI::ExistingFile)
            ->group(group);
    options["tls_cert"] =
        app.add_option("--mqtt-tls-cert", o->tls_cert, "Client certificate (PEM), with --mqtt-tls-key")
            ->type_name("FILE")
            ->check(CLI::ExistingFile)
            ->group(group);
    options["tls_key"] =
        app.add_option("--mqtt-tls-key", o->tls_key, "Client private key (PEM), with --mqtt-tls-cert")
            ->type_name("FILE")
            ->check(CLI::ExistingFile)
            ->group(group);
    app.add_option("--mqtt-keepalive-s", o->keepalive_s,
                   "How often an idle link is checked, at least 5 (default 5); a dead link is\n"
                   "found after about 1.5 times this")
        ->type_name("S")
        ->check(CLI::Range(5, 65535))
        ->group(group);
    app.add_option("--mqtt-max-reconnects", o->max_reconnects,
                   "Reconnect attempts of each connection after a fault, -1 for ever (default 60)")
        ->type_name("N")
        ->check(CLI::Range(-1, INT32_MAX))
        ->group(group);
    app.add_option("--mqtt-reconnect-wait-ms", o->reconnect_wait_ms, "Wait between attempts (default 500)")
        ->type_name("MS")
        ->check(CLI::NonNegativeNumber)
        ->group(group);
    if (given != nullptr) given->insert(options.begin(), options.end());
}

// The bridge's options on one command (the main command, or agent's runs).
struct BridgeOptionSet {
    plexa_mqtt::MqttOptions link;
    int32_t timeout_ms = 5000;
    CLI::Option* url = nullptr;
    std::map<std::string, CLI::Option*> given;  // by the <bridge> attribute each stands for
    bool in_chain = false;
    bool connect_failed = false;
};

void AddBridgeOptions(CLI::App& app, BridgeOptionSet* b, const char* group) {
    b->url = app.add_option("--mqtt", b->link.url, kUrlHelp)->expected(0, 1)->type_name("URL")->group(group);
    b->given["topic"] = app.add_option("--mqtt-topic", b->link.topic,
                                       "Topic the requests are published on (default plexa/requests)")
                            ->type_name("TOPIC")
                            ->group(group);
    b->given["timeout_ms"] =
        app.add_option("--mqtt-timeout-ms", b->timeout_ms,
                       "A request not answered within this time is answered as timed out (default 5000)")
            ->type_name("MS")
            ->check(CLI::PositiveNumber)
            ->group(group);
    AddLinkOptions(app, &b->link, group, &b->given);
}

// <bridge mqtt="URL" topic="..." qos="1" timeout_ms="..." tls_ca="..."
//         tls_cert="..." tls_key="..."/>: what the command line did not give.
bool ReadChain(const pugi::xml_node& chain, BridgeOptionSet* b, std::string* error) {
    pugi::xml_node node = chain.child("bridge");
    if (!node || !node.attribute("mqtt")) return true;
    if (!plexa_bridge::CheckBridgeAttributes(node, error)) return false;
    b->in_chain = true;
    if (b->url->count() == 0) b->link.url = node.attribute("mqtt").value();
    // The attribute, where the command line did not give its option.
    auto attribute = [&](const char* name) {
        const pugi::xml_attribute a = node.attribute(name);
        return a && b->given.at(name)->count() == 0 ? a : pugi::xml_attribute();
    };
    if (pugi::xml_attribute a = attribute("topic")) b->link.topic = a.value();
    if (pugi::xml_attribute a = attribute("tls_ca")) b->link.tls_ca = a.value();
    if (pugi::xml_attribute a = attribute("tls_cert")) b->link.tls_cert = a.value();
    if (pugi::xml_attribute a = attribute("tls_key")) b->link.tls_key = a.value();
    if (pugi::xml_attribute a = attribute("qos")) {
        const std::string qos = a.value();
        if (qos != "0" && qos != "1") {
            *error = "<bridge qos=\"" + qos + "\">: expected 0 or 1";
            return false;
        }
        b->link.qos = qos == "1" ? 1 : 0;
    }
    if (pugi::xml_attribute a = attribute("timeout_ms")) b->timeout_ms = a.as_int(0);
    if (b->timeout_ms <= 0) {
        *error = "<bridge timeout_ms>: expected a whole number of at least 1";
        return false;
    }
    return true;
}

plexa_bridge::CRequestBridge* MakeBridge(const BridgeOptionSet& b, const TargetChoice& target,
                                         IMessageFactory* factory, std::string* error) {
    plexa_bridge::BridgeSettings settings;
    settings.timeout_ms = b.timeout_ms;
    settings.notices = stderr;
    settings.notice_prefix = "[plexa-host] ";
    if (!ApplyTarget(target, &settings, error)) return nullptr;
    plexa_mqtt::MqttOptions options = b.link;
    if (!target.target.empty()) options.topic = target.target;
    return plexa_bridge::CRequestBridge::Create(std::make_unique<plexa_mqtt::CMqttTransport>(options),
                                                settings, factory, error);
}

class MqttCommands final : public TransportCommands {
public:
    MqttCommands(CLI::App& app, const TargetChoice* target) : m_target(target) {
        AddBridgeOptions(app, &m_bridge,
                         "MQTT 5 bridge (answers from serve processes or a service behind a broker)");
        if (CLI::App* agent = ExistingSubcommand(app, "agent"))
            AddBridgeOptions(*agent, &m_agent, "MQTT 5 bridge of the runs (instead of NATS's)");

        m_serve = ServeSubcommand(app);
        m_serveUrl = m_serve->add_option("--mqtt", m_served.url, kUrlHelp)->expected(0, 1)->type_name("URL");
        m_serve->add_option("--mqtt-topic", m_served.topic, "Topic to answer (default plexa/requests)")
            ->type_name("TOPIC");
        m_serve
            ->add_option("--mqtt-group", m_served.group,
                         "Shared subscription group, so that the serves of one group share the\n"
                         "requests (default plexa-serve; empty: every serve answers every request)")
            ->type_name("NAME");
        AddLinkOptions(*m_serve, &m_served, "MQTT");
    }

    bool RunChosen(int* exitStatus) override {
        if (!m_serve->parsed() || m_serveUrl->count() == 0) return false;
        plexa_bridge::ServeSettings settings;
        if (!ReadServeSettings(*m_serve, &settings, exitStatus)) return true;
        *exitStatus =
            plexa_bridge::RunServeLoop(std::make_unique<plexa_mqtt::CMqttServeTransport>(m_served), settings);
        return true;
    }

    plexa_bridge::BridgeRequest Request() override {
        plexa_bridge::BridgeRequest request;
        request.label = "MQTT";
        request.read_chain = [this](const pugi::xml_node& chain, std::string* error) {
            return ReadChain(chain, &m_bridge, error);
        };
        request.requested = [this] { return m_bridge.url->count() > 0 || m_bridge.in_chain; };
        request.make = [this](IMessageFactory* factory, std::string* error) {
            return MakeBridge(m_bridge, *m_target, factory, error);
        };
        request.connect_failed = &m_bridge.connect_failed;
        return request;
    }

    plexa_bridge::BridgeRequest AgentRequest() override {
        plexa_bridge::BridgeRequest request;
        request.label = "MQTT";
        // A conductor's chain names no broker (the agents refuse one that does).
        request.read_chain = [](const pugi::xml_node&, std::string*) { return true; };
        request.requested = [this] { return m_agent.url != nullptr && m_agent.url->count() > 0; };
        request.make = [this](IMessageFactory* factory, std::string* error) {
            return MakeBridge(m_agent, TargetChoice(), factory, error);
        };
        request.connect_failed = &m_agent.connect_failed;
        return request;
    }

    bool ConnectFailed() const override { return m_bridge.connect_failed; }

private:
    const TargetChoice* m_target;
    BridgeOptionSet m_bridge;
    BridgeOptionSet m_agent;
    plexa_mqtt::MqttOptions m_served;
    CLI::App* m_serve = nullptr;
    CLI::Option* m_serveUrl = nullptr;
};

}  // namespace

std::unique_ptr<TransportCommands> AddMqttCommands(CLI::App& app, const TargetChoice* target) {
    return std::make_unique<MqttCommands>(app, target);
}

}  // namespace plexa_host
