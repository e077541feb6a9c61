// plexa-host's AMQP 0.9.1 options: the bridge over RabbitMQ (--amqp) and
// `serve --amqp`.
#include <CLI/CLI.hpp>
#include <map>
#include <pugixml.hpp>

#include "host/amqp/amqp_serve.h"
#include "host/amqp/amqp_transport.h"
#include "host/cli/broker_commands.h"

namespace plexa_host {

namespace {

// What AMQP brings to the commands every broker shares.
struct AmqpBroker {
    using Options = plexa_amqp::AmqpOptions;
    using Transport = plexa_amqp::CAmqpTransport;
    using ServeTransport = plexa_amqp::CAmqpServeTransport;
    static constexpr const char* kLabel = "AMQP";
    static constexpr const char* kKey = "amqp";
    static constexpr const char* kUrlHelp =
        "AMQP broker URL (amqp://user:password@host:5672/vhost, amqps:// for TLS);\n"
        "credentials are never printed. Without a value the URL comes from\n"
        "PLEXA_AMQP_URL (keeps it off the process list)";
    static constexpr const char* kBridgeGroup =
        "AMQP bridge (answers from serve processes or a service behind RabbitMQ)";
    static constexpr const char* kAgentGroup = "AMQP bridge of the runs (instead of NATS's)";

    static void AddBridgeOptions(CLI::App& app, Options* o, std::map<std::string, CLI::Option*>* given,
                                 const char* group) {
        (*given)["queue"] =
            app.add_option("--amqp-queue", o->queue,
                           "Queue (or routing key) the requests go to (default plexa.requests)")
                ->type_name("NAME")
                ->group(group);
        (*given)["exchange"] =
            app.add_option("--amqp-exchange", o->exchange,
                           "Publish to this exchange, the queue's name as routing key (default: the\n"
                           "default exchange, straight to the queue)")
                ->type_name("NAME")
                ->group(group);
        (*given)["confirm"] =
            app.add_flag("--amqp-confirm", o->confirm,
                         "Publisher confirms: a request the broker refuses (a full queue that rejects\n"
                         "publishes) comes back refused instead of timing out (default: off)")
                ->group(group);
    }

    // The options of a link to the broker, on the main command and on serve;
    // into *given, those a <bridge> attribute also holds, by its name.
    static void AddLinkOptions(CLI::App& app, Options* o, const char* group,
                               std::map<std::string, CLI::Option*>* given) {
        AddCredentialOptions(app, kKey, o, group,
                             "Trusted CA certificates (PEM) for TLS, which it turns on (default: the\n"
                             "system's)",
                             given);
        app.add_option("--amqp-heartbeat-s", o->heartbeat_s,
                       "Heartbeats every S seconds, so that a dead link is found within about 2 x S\n"
                       "(default 10; 0: none)")
            ->type_name("S")
            ->check(CLI::Range(0, 65535))
            ->group(group);
        AddReconnectOptions(app, kKey, o, group);
    }

    static void AddServeOptions(CLI::App& serve, Options* o) {
        serve.add_option("--amqp-queue", o->queue, "Queue to answer (default plexa.requests)")
            ->type_name("NAME");
        serve
            .add_option("--amqp-prefetch", o->prefetch,
                        "Requests handed out and not yet acknowledged, at most; 0: no\n"
                        "acknowledgements (default 500)")
            ->type_name("N")
            ->check(CLI::Range(0, 65535));
    }

    // <bridge amqp="URL" queue="..." exchange="..." confirm="1" .../>
    static bool ReadChain(const ChainAttribute& attribute, Options* o, std::string*) {
        if (pugi::xml_attribute a = attribute("queue")) o->queue = a.value();
        if (pugi::xml_attribute a = attribute("exchange")) o->exchange = a.value();
        if (pugi::xml_attribute a = attribute("confirm")) o->confirm = a.as_bool();
        return true;
    }

    static void Aim(Options* o, const std::string& target) { o->queue = target; }
};

}  // namespace

std::unique_ptr<TransportCommands> AddAmqpCommands(CLI::App& app, const TargetChoice* target) {
    return std::make_unique<BrokerCommands<AmqpBroker>>(app, target);
}

}  // namespace plexa_host
