// plexa-host's AMQP 0.9.1 options: the bridge over RabbitMQ (--amqp) and
// `serve --amqp`.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <pugixml.hpp>

#include "host/amqp/amqp_serve.h"
#include "host/amqp/amqp_transport.h"
#include "host/bridge/bridge_checks.h"
#include "host/bridge/request_bridge.h"
#include "host/bridge/serve_name.h"
#include "host/cli/transport_commands.h"
#include "host/run/answer_settings.h"
#include "host/run/exit_status.h"

namespace plexa_host {

namespace {

constexpr char kUrlHelp[] =
    "AMQP broker URL (amqp://user:password@host:5672/vhost, amqps:// for TLS);\n"
    "credentials are never printed. Without a value the URL comes from\n"
    "PLEXA_AMQP_URL (keeps it off the process list)";

void AddLinkOptions(CLI::App& app, plexa_amqp::AmqpOptions* o, const char* group) {
    app.add_option("--amqp-credentials", o->credentials_file,
                   "File whose first line is user:password (instead of the URL's)")
        ->type_name("FILE")
        ->check(CLI::ExistingFile)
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

class AmqpCommands final : public TransportCommands {
public:
    AmqpCommands(CLI::App& app, const TargetChoice* target) : m_target(target) {
        const char* group = "AMQP bridge (answers from serve processes or a service behind RabbitMQ)";
        m_url =
            app.add_option("--amqp", m_bridge.url, kUrlHelp)->expected(0, 1)->type_name("URL")->group(group);
        app.add_option("--amqp-queue", m_bridge.queue,
                       "Queue (or routing key) the requests go to (default plexa.requests)")
            ->type_name("NAME")
            ->group(group);
        app.add_option("--amqp-exchange", m_bridge.exchange,
                       "Publish to this exchange, the queue's name as routing key (default: the\n"
                       "default exchange, straight to the queue)")
            ->type_name("NAME")
            ->group(group);
        app.add_flag("--amqp-confirm", m_bridge.confirm,
                     "Publisher confirms: a request the broker refuses (a full queue that rejects\n"
                     "publishes) comes back refused instead of timing out (default: off)")
            ->group(group);
        app.add_option("--amqp-timeout-ms", m_timeoutMs,
                       "A request not answered within this time is answered as timed out (default 5000)")
            ->type_name("MS")
            ->check(CLI::PositiveNumber)
            ->group(group);
        AddLinkOptions(app, &m_bridge, group);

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
        auto number = [this](const char* name, auto* out) {
            CLI::Option* o = m_serve->get_option_no_throw(name);
            if (o != nullptr && o->count() > 0) *out = o->as<std::decay_t<decltype(*out)>>();
        };
        number("--workers", &settings.workers);
        number("--duration", &settings.duration_s);
        number("--max-pending", &settings.max_pending);
        if (CLI::Option* o = m_serve->get_option_no_throw("--json"); o != nullptr && o->count() > 0)
            settings.json_file = o->as<std::string>();
        if (CLI::Option* o = m_serve->get_option_no_throw("--name"); o != nullptr && o->count() > 0)
            settings.name = o->as<std::string>();
        if (CLI::Option* o = m_serve->get_option_no_throw("--answer"); o != nullptr && o->count() > 0) {
            Assignments assignments;
            for (const std::string& text : o->as<std::vector<std::string>>()) {
                const size_t equals = text.find('=');
                if (equals == std::string::npos || equals == 0) {
                    std::fprintf(stderr, "[serve] --answer \"%s\": expected KEY=VALUE\n", text.c_str());
                    *exitStatus = kExitUsage;
                    return true;
                }
                assignments.emplace_back(text.substr(0, equals), text.substr(equals + 1));
            }
            AnswerSettings answer;
            std::string error;
            if (!ReadAnswerSettings(assignments, &answer, &error)) {
                std::fprintf(stderr, "[serve] %s\n", error.c_str());
                *exitStatus = kExitUsage;
                return true;
            }
            settings.answer = answer.options;
        }
        settings.notices = stderr;
        *exitStatus =
            plexa_bridge::RunServeLoop(std::make_unique<plexa_amqp::CAmqpServeTransport>(m_served), settings);
        return true;
    }

    plexa_bridge::BridgeRequest Request() override {
        plexa_bridge::BridgeRequest request;
        request.label = "AMQP";
        request.read_chain = [this](const pugi::xml_node& chain, std::string* error) {
            return ReadChain(chain, error);
        };
        request.requested = [this] { return m_url->count() > 0 || m_inChain; };
        request.make = [this](IMessageFactory* factory, std::string* error) -> plexa_bridge::CRequestBridge* {
            plexa_bridge::BridgeSettings settings;
            settings.timeout_ms = m_timeoutMs;
            settings.notices = stderr;
            settings.notice_prefix = "[plexa-host] ";
            if (!ApplyTarget(*m_target, &settings, error)) return nullptr;
            plexa_amqp::AmqpOptions options = m_bridge;
            if (!m_target->target.empty()) options.queue = m_target->target;
            return plexa_bridge::CRequestBridge::Create(std::make_unique<plexa_amqp::CAmqpTransport>(options),
                                                        settings, factory, error);
        };
        request.connect_failed = &m_connectFailed;
        return request;
    }

    bool ConnectFailed() const override { return m_connectFailed; }

private:
    // <bridge amqp="URL" queue="..." exchange="..." confirm="1" timeout_ms="..."/>:
    // what the command line did not give.
    bool ReadChain(const pugi::xml_node& chain, std::string* error) {
        pugi::xml_node node = chain.child("bridge");
        if (!node || !node.attribute("amqp")) return true;
        if (!plexa_bridge::CheckBridgeAttributes(node, error)) return false;
        m_inChain = true;
        if (m_url->count() == 0) m_bridge.url = node.attribute("amqp").value();
        if (pugi::xml_attribute a = node.attribute("queue")) m_bridge.queue = a.value();
        if (pugi::xml_attribute a = node.attribute("exchange")) m_bridge.exchange = a.value();
        if (pugi::xml_attribute a = node.attribute("confirm")) m_bridge.confirm = a.as_bool();
        if (pugi::xml_attribute a = node.attribute("timeout_ms")) m_timeoutMs = a.as_int(m_timeoutMs);
        if (m_timeoutMs <= 0) {
            *error = "<bridge timeout_ms>: expected a whole number of at least 1";
            return false;
        }
        return true;
    }

    const TargetChoice* m_target;
    plexa_amqp::AmqpOptions m_bridge;
    plexa_amqp::AmqpOptions m_served;
    int32_t m_timeoutMs = 5000;
    CLI::Option* m_url = nullptr;
    CLI::App* m_serve = nullptr;
    CLI::Option* m_serveUrl = nullptr;
    bool m_inChain = false;
    bool m_connectFailed = false;
};

}  // namespace

std::unique_ptr<TransportCommands> AddAmqpCommands(CLI::App& app, const TargetChoice* target) {
    return std::make_unique<AmqpCommands>(app, target);
}

}  // namespace plexa_host
