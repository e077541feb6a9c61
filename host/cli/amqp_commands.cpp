// plexa-host's AMQP 0.9.1 options: the bridge over RabbitMQ (--amqp) and
// `serve --amqp`.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <map>
#include <pugixml.hpp>

#include "host/amqp/amqp_serve.h"
#include "host/amqp/amqp_transport.h"
#include "host/bridge/bridge_checks.h"
#include "host/bridge/request_bridge.h"
#include "host/bridge/serve_name.h"
#include "host/cli/transport_commands.h"
#include "host/run/exit_status.h"

namespace plexa_host {

namespace {

constexpr char kUrlHelp[] =
    "AMQP broker URL (amqp://user:password@host:5672/vhost, amqps:// for TLS);\n"
    "credentials are never printed. Without a value the URL comes from\n"
    "PLEXA_AMQP_URL (keeps it off the process list)";

// The options of a link to the broker, on the main command and on serve;
// the TLS files' options in *tls (CA, certificate, key).
void AddLinkOptions(CLI::App& app, plexa_amqp::AmqpOptions* o, const char* group,
                    CLI::Option* tls[3] = nullptr) {
    app.add_option("--amqp-credentials", o->credentials_file,
                   "File whose first line is user:password (instead of the URL's)")
        ->type_name("FILE")
        ->check(CLI::ExistingFile)
        ->group(group);
    CLI::Option* ca =
        app.add_option("--amqp-tls-ca", o->tls_ca,
                       "Trusted CA certificates (PEM) for TLS, which it turns on (default: the\n"
                       "system's)")
            ->type_name("FILE")
            ->check(CLI::ExistingFile)
            ->group(group);
    CLI::Option* cert =
        app.add_option("--amqp-tls-cert", o->tls_cert, "Client certificate (PEM), with --amqp-tls-key")
            ->type_name("FILE")
            ->check(CLI::ExistingFile)
            ->group(group);
    CLI::Option* key =
        app.add_option("--amqp-tls-key", o->tls_key, "Client private key (PEM), with --amqp-tls-cert")
            ->type_name("FILE")
            ->check(CLI::ExistingFile)
            ->group(group);
    if (tls != nullptr) {
        tls[0] = ca;
        tls[1] = cert;
        tls[2] = key;
    }
    app.add_option("--amqp-heartbeat-s", o->heartbeat_s,
                   "Heartbeats every S seconds, so that a dead link is found within about 2 x S\n"
                   "(default 10; 0: none)")
        ->type_name("S")
        ->check(CLI::Range(0, 65535))
        ->group(group);
    app.add_option("--amqp-max-reconnects", o->max_reconnects,
                   "Reconnect attempts of each connection after a fault, -1 for ever (default 60)")
        ->type_name("N")
        ->check(CLI::Range(-1, INT32_MAX))
        ->group(group);
    app.add_option("--amqp-reconnect-wait-ms", o->reconnect_wait_ms, "Wait between attempts (default 500)")
        ->type_name("MS")
        ->check(CLI::NonNegativeNumber)
        ->group(group);
}

// The bridge's options on one command (the main command, or agent's runs).
struct BridgeOptionSet {
    plexa_amqp::AmqpOptions link;
    int32_t timeout_ms = 5000;
    CLI::Option* url = nullptr;
    std::map<std::string, CLI::Option*> given;  // by the <bridge> attribute each stands for
    bool in_chain = false;
    bool connect_failed = false;
};

void AddBridgeOptions(CLI::App& app, BridgeOptionSet* b, const char* group) {
    b->url = app.add_option("--amqp", b->link.url, kUrlHelp)->expected(0, 1)->type_name("URL")->group(group);
    b->given["queue"] = app.add_option("--amqp-queue", b->link.queue,
                                       "Queue (or routing key) the requests go to (default plexa.requests)")
                            ->type_name("NAME")
                            ->group(group);
    b->given["exchange"] =
        app.add_option("--amqp-exchange", b->link.exchange,
                       "Publish to this exchange, the queue's name as routing key (default: the\n"
                       "default exchange, straight to the queue)")
            ->type_name("NAME")
            ->group(group);
    b->given["confirm"] =
        app.add_flag("--amqp-confirm", b->link.confirm,
                     "Publisher confirms: a request the broker refuses (a full queue that rejects\n"
                     "publishes) comes back refused instead of timing out (default: off)")
            ->group(group);
    b->given["timeout_ms"] =
        app.add_option("--amqp-timeout-ms", b->timeout_ms,
                       "A request not answered within this time is answered as timed out (default 5000)")
            ->type_name("MS")
            ->check(CLI::PositiveNumber)
            ->group(group);
    CLI::Option* tls[3];
    AddLinkOptions(app, &b->link, group, tls);
    b->given["tls_ca"] = tls[0];
    b->given["tls_cert"] = tls[1];
    b->given["tls_key"] = tls[2];
}

// <bridge amqp="URL" queue="..." exchange="..." confirm="1" timeout_ms="..."
//         tls_ca="..." tls_cert="..." tls_key="..."/>: what the command line did not give.
bool ReadChain(const pugi::xml_node& chain, BridgeOptionSet* b, std::string* error) {
    pugi::xml_node node = chain.child("bridge");
    if (!node || !node.attribute("amqp")) return true;
    if (!plexa_bridge::CheckBridgeAttributes(node, error)) return false;
    b->in_chain = true;
    if (b->url->count() == 0) b->link.url = node.attribute("amqp").value();
    // The attribute, where the command line did not give its option.
    auto attribute = [&](const char* name) {
        const pugi::xml_attribute a = node.attribute(name);
        return a && b->given.at(name)->count() == 0 ? a : pugi::xml_attribute();
    };
    if (pugi::xml_attribute a = attribute("queue")) b->link.queue = a.value();
    if (pugi::xml_attribute a = attribute("exchange")) b->link.exchange = a.value();
    if (pugi::xml_attribute a = attribute("confirm")) b->link.confirm = a.as_bool();
    if (pugi::xml_attribute a = attribute("tls_ca")) b->link.tls_ca = a.value();
    if (pugi::xml_attribute a = attribute("tls_cert")) b->link.tls_cert = a.value();
    if (pugi::xml_attribute a = attribute("tls_key")) b->link.tls_key = a.value();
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
    plexa_amqp::AmqpOptions options = b.link;
    if (!target.target.empty()) options.queue = target.target;
    return plexa_bridge::CRequestBridge::Create(std::make_unique<plexa_amqp::CAmqpTransport>(options),
                                                settings, factory, error);
}

class AmqpCommands final : public TransportCommands {
public:
    AmqpCommands(CLI::App& app, const TargetChoice* target) : m_target(target) {
        AddBridgeOptions(app, &m_bridge,
                         "AMQP bridge (answers from serve processes or a service behind RabbitMQ)");
        if (CLI::App* agent = ExistingSubcommand(app, "agent"))
            AddBridgeOptions(*agent, &m_agent, "AMQP bridge of the runs (instead of NATS's)");

        m_serve = ServeSubcommand(app);
        m_serveUrl = m_serve->add_option("--amqp", m_served.url, kUrlHelp)->expected(0, 1)->type_name("URL");
        m_serve->add_option("--amqp-queue", m_served.queue, "Queue to answer (default plexa.requests)")
            ->type_name("NAME");
        m_serve
            ->add_option("--amqp-prefetch", m_served.prefetch,
                         "Requests handed out and not yet acknowledged, at most; 0: no\n"
                         "acknowledgements (default 500)")
            ->type_name("N")
            ->check(CLI::Range(0, 65535));
        AddLinkOptions(*m_serve, &m_served, "AMQP");
    }

    bool RunChosen(int* exitStatus) override {
        if (!m_serve->parsed() || m_serveUrl->count() == 0) return false;
        plexa_bridge::ServeSettings settings;
        if (!ReadServeSettings(*m_serve, &settings, exitStatus)) return true;
        *exitStatus =
            plexa_bridge::RunServeLoop(std::make_unique<plexa_amqp::CAmqpServeTransport>(m_served), settings);
        return true;
    }

    plexa_bridge::BridgeRequest Request() override {
        plexa_bridge::BridgeRequest request;
        request.label = "AMQP";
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
        request.label = "AMQP";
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
    plexa_amqp::AmqpOptions m_served;
    CLI::App* m_serve = nullptr;
    CLI::Option* m_serveUrl = nullptr;
};

}  // namespace

std::unique_ptr<TransportCommands> AddAmqpCommands(CLI::App& app, const TargetChoice* target) {
    return std::make_unique<AmqpCommands>(app, target);
}

}  // namespace plexa_host
