// The commands and options that the transports over a broker (AMQP, MQTT)
// read alike: the bridge's options on the main command and on agent, the
// chain's <bridge> element, serve over the broker, and the transport's say
// in the choice of the answering side. `Broker` brings what is its own:
//
//   using Options;          the link's options (url, tls_ca, tls_cert, tls_key)
//   using Transport;        the bridge's transport, made from Options
//   using ServeTransport;   serve's transport, made from Options
//   kLabel ("AMQP", also serve's option group), kKey ("amqp": the option
//   --amqp and the <bridge amqp="URL"> attribute), kUrlHelp, kBridgeGroup,
//   kAgentGroup;
//   AddBridgeOptions(app, Options*, given, group): the bridge's own options
//       before --<key>-timeout-ms, those a <bridge> attribute also holds
//       into *given by its name;
//   AddLinkOptions(app, Options*, group, given or null): the link's options
//       after it, on the bridge and on serve alike;
//   AddServeOptions(serve, Options*): serve's own options after its URL;
//   ReadChain(attribute, Options*, error): the <bridge> attributes of its
//       own, after the common ones; false with *error;
//   Aim(Options*, target): the destination of a --target run.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <string>

#include "host/bridge/bridge_checks.h"
#include "host/bridge/request_bridge.h"
#include "host/cli/transport_commands.h"

namespace plexa_host {

// A <bridge> attribute, null where the command line gave its option.
using ChainAttribute = std::function<pugi::xml_attribute(const char* name)>;

// The link options every broker has alike, named --KEY-...: the
// credentials file and the TLS files (those into *given, where not null, by
// their <bridge> attribute's name); caHelp is the CA option's text.
template <typename Options>
void AddCredentialOptions(CLI::App& app, const std::string& key, Options* o, const char* group,
                          const char* caHelp, std::map<std::string, CLI::Option*>* given) {
    const std::string prefix = "--" + key;
    app.add_option(prefix + "-credentials", o->credentials_file,
                   "File whose first line is user:password (instead of the URL's)")
        ->type_name("FILE")
        ->check(CLI::ExistingFile)
        ->group(group);
    CLI::Option* ca = app.add_option(prefix + "-tls-ca", o->tls_ca, caHelp)
                          ->type_name("FILE")
                          ->check(CLI::ExistingFile)
                          ->group(group);
    CLI::Option* cert = app.add_option(prefix + "-tls-cert", o->tls_cert,
                                       "Client certificate (PEM), with " + prefix + "-tls-key")
                            ->type_name("FILE")
                            ->check(CLI::ExistingFile)
                            ->group(group);
    CLI::Option* privateKey = app.add_option(prefix + "-tls-key", o->tls_key,
                                             "Client private key (PEM), with " + prefix + "-tls-cert")
                                  ->type_name("FILE")
                                  ->check(CLI::ExistingFile)
                                  ->group(group);
    if (given != nullptr) {
        (*given)["tls_ca"] = ca;
        (*given)["tls_cert"] = cert;
        (*given)["tls_key"] = privateKey;
    }
}

// --KEY-max-reconnects and --KEY-reconnect-wait-ms.
template <typename Options>
void AddReconnectOptions(CLI::App& app, const std::string& key, Options* o, const char* group) {
    app.add_option("--" + key + "-max-reconnects", o->max_reconnects,
                   "Reconnect attempts of each connection after a fault, -1 for ever (default 60)")
        ->type_name("N")
        ->check(CLI::Range(-1, INT32_MAX))
        ->group(group);
    app.add_option("--" + key + "-reconnect-wait-ms", o->reconnect_wait_ms,
                   "Wait between attempts (default 500)")
        ->type_name("MS")
        ->check(CLI::NonNegativeNumber)
        ->group(group);
}

template <typename Broker>
class BrokerCommands final : public TransportCommands {
public:
    BrokerCommands(CLI::App& app, const TargetChoice* target) : m_target(target) {
        AddOptionSet(app, &m_bridge, Broker::kBridgeGroup);
        if (CLI::App* agent = ExistingSubcommand(app, "agent"))
            AddOptionSet(*agent, &m_agent, Broker::kAgentGroup);

        m_serve = ServeSubcommand(app);
        m_serveUrl = m_serve->add_option(UrlOption(), m_served.url, Broker::kUrlHelp)
                         ->expected(0, 1)
                         ->type_name("URL");
        Broker::AddServeOptions(*m_serve, &m_served);
        Broker::AddLinkOptions(*m_serve, &m_served, Broker::kLabel, nullptr);
    }

    bool RunChosen(int* exitStatus) override {
        if (!m_serve->parsed() || m_serveUrl->count() == 0) return false;
        plexa_bridge::ServeSettings settings;
        if (!ReadServeSettings(*m_serve, &settings, exitStatus)) return true;
        *exitStatus =
            plexa_bridge::RunServeLoop(std::make_unique<typename Broker::ServeTransport>(m_served), settings);
        return true;
    }

    plexa_bridge::BridgeRequest Request() override {
        plexa_bridge::BridgeRequest request;
        request.label = Broker::kLabel;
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
        request.label = Broker::kLabel;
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
    using Options = typename Broker::Options;

    // The bridge's options on one command (the main command, or agent's runs).
    struct OptionSet {
        Options link;
        int32_t timeout_ms = 5000;
        CLI::Option* url = nullptr;
        std::map<std::string, CLI::Option*> given;  // by the <bridge> attribute each stands for
        bool in_chain = false;
        bool connect_failed = false;
    };

    static std::string UrlOption() { return std::string("--") + Broker::kKey; }

    static void AddOptionSet(CLI::App& app, OptionSet* b, const char* group) {
        b->url = app.add_option(UrlOption(), b->link.url, Broker::kUrlHelp)
                     ->expected(0, 1)
                     ->type_name("URL")
                     ->group(group);
        Broker::AddBridgeOptions(app, &b->link, &b->given, group);
        b->given["timeout_ms"] =
            app.add_option(UrlOption() + "-timeout-ms", b->timeout_ms,
                           "A request not answered within this time is answered as timed out (default 5000)")
                ->type_name("MS")
                ->check(CLI::PositiveNumber)
                ->group(group);
        Broker::AddLinkOptions(app, &b->link, group, &b->given);
    }

    // <bridge KEY="URL" timeout_ms="..." tls_ca="..." tls_cert="..."
    //         tls_key="..." .../>: what the command line did not give.
    static bool ReadChain(const pugi::xml_node& chain, OptionSet* b, std::string* error) {
        pugi::xml_node node = chain.child("bridge");
        if (!node || !node.attribute(Broker::kKey)) return true;
        if (!plexa_bridge::CheckBridgeAttributes(node, error)) return false;
        b->in_chain = true;
        if (b->url->count() == 0) b->link.url = node.attribute(Broker::kKey).value();
        const ChainAttribute attribute = [&](const char* name) {
            const pugi::xml_attribute a = node.attribute(name);
            return a && b->given.at(name)->count() == 0 ? a : pugi::xml_attribute();
        };
        if (pugi::xml_attribute a = attribute("tls_ca")) b->link.tls_ca = a.value();
        if (pugi::xml_attribute a = attribute("tls_cert")) b->link.tls_cert = a.value();
        if (pugi::xml_attribute a = attribute("tls_key")) b->link.tls_key = a.value();
        if (pugi::xml_attribute a = attribute("timeout_ms")) b->timeout_ms = a.as_int(0);
        if (!Broker::ReadChain(attribute, &b->link, error)) return false;
        if (b->timeout_ms <= 0) {
            *error = "<bridge timeout_ms>: expected a whole number of at least 1";
            return false;
        }
        return true;
    }

    static plexa_bridge::CRequestBridge* MakeBridge(const OptionSet& b, const TargetChoice& target,
                                                    IMessageFactory* factory, std::string* error) {
        plexa_bridge::BridgeSettings settings;
        settings.timeout_ms = b.timeout_ms;
        settings.notices = stderr;
        settings.notice_prefix = "[plexa-host] ";
        if (!ApplyTarget(target, &settings, error)) return nullptr;
        Options options = b.link;
        if (!target.target.empty()) Broker::Aim(&options, target.target);
        return plexa_bridge::CRequestBridge::Create(std::make_unique<typename Broker::Transport>(options),
                                                    settings, factory, error);
    }

    const TargetChoice* m_target;
    OptionSet m_bridge;
    OptionSet m_agent;
    Options m_served;
    CLI::App* m_serve = nullptr;
    CLI::Option* m_serveUrl = nullptr;
};

}  // namespace plexa_host
