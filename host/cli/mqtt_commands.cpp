// plexa-host's MQTT 5 options: the bridge over an MQTT broker (--mqtt) and
// `serve --mqtt`.
#include <CLI/CLI.hpp>
#include <map>
#include <pugixml.hpp>

#include "host/cli/broker_commands.h"
#include "host/mqtt/mqtt_serve.h"
#include "host/mqtt/mqtt_transport.h"

namespace plexa_host {

namespace {

// What MQTT brings to the commands every broker shares.
struct MqttBroker {
    using Options = plexa_mqtt::MqttOptions;
    using Transport = plexa_mqtt::CMqttTransport;
    using ServeTransport = plexa_mqtt::CMqttServeTransport;
    static constexpr const char* kLabel = "MQTT";
    static constexpr const char* kKey = "mqtt";
    static constexpr const char* kUrlHelp =
        "MQTT broker URL (mqtt://user:password@host:1883, mqtts:// for TLS);\n"
        "credentials are never printed. Without a value the URL comes from\n"
        "PLEXA_MQTT_URL (keeps it off the process list)";
    static constexpr const char* kBridgeGroup =
        "MQTT 5 bridge (answers from serve processes or a service behind a broker)";
    static constexpr const char* kAgentGroup = "MQTT 5 bridge of the runs (instead of NATS's)";

    static void AddBridgeOptions(CLI::App& app, Options* o, std::map<std::string, CLI::Option*>* given,
                                 const char* group) {
        (*given)["topic"] = app.add_option("--mqtt-topic", o->topic,
                                           "Topic the requests are published on (default plexa/requests)")
                                ->type_name("TOPIC")
                                ->group(group);
    }

    // The options of a link to the broker, on the main command and on serve;
    // into *given, those a <bridge> attribute also holds, by its name.
    static void AddLinkOptions(CLI::App& app, Options* o, const char* group,
                               std::map<std::string, CLI::Option*>* given) {
        CLI::Option* qos =
            app.add_option("--mqtt-qos", o->qos,
                           "0: at most once; 1: every request and reply acknowledged by the broker\n"
                           "(default 0)")
                ->type_name("0|1")
                ->check(CLI::Range(0, 1))
                ->group(group);
        if (given != nullptr) (*given)["qos"] = qos;
        AddCredentialOptions(
            app, kKey, o, group,
            "Trusted CA certificates (PEM) for TLS, which it turns on (default: the system's)", given);
        app.add_option("--mqtt-keepalive-s", o->keepalive_s,
                       "How often an idle link is checked, at least 5 (default 5); a dead link is\n"
                       "found after about 1.5 times this")
            ->type_name("S")
            ->check(CLI::Range(5, 65535))
            ->group(group);
        AddReconnectOptions(app, kKey, o, group);
    }

    static void AddServeOptions(CLI::App& serve, Options* o) {
        serve.add_option("--mqtt-topic", o->topic, "Topic to answer (default plexa/requests)")
            ->type_name("TOPIC");
        serve
            .add_option("--mqtt-group", o->group,
                        "Shared subscription group, so that the serves of one group share the\n"
                        "requests (default plexa-serve; empty: every serve answers every request)")
            ->type_name("NAME");
    }

    // <bridge mqtt="URL" topic="..." qos="1" .../>
    static bool ReadChain(const ChainAttribute& attribute, Options* o, std::string* error) {
        if (pugi::xml_attribute a = attribute("topic")) o->topic = a.value();
        if (pugi::xml_attribute a = attribute("qos")) {
            const std::string qos = a.value();
            if (qos != "0" && qos != "1") {
                *error = "<bridge qos=\"" + qos + "\">: expected 0 or 1";
                return false;
            }
            o->qos = qos == "1" ? 1 : 0;
        }
        return true;
    }

    static void Aim(Options* o, const std::string& target) { o->topic = target; }
};

}  // namespace

std::unique_ptr<TransportCommands> AddMqttCommands(CLI::App& app, const TargetChoice* target) {
    return std::make_unique<BrokerCommands<MqttBroker>>(app, target);
}

}  // namespace plexa_host
