#include <CLI/CLI.hpp>
#include <cstdio>

#include "host/cli/host_console.h"
#include "host/cli/nats_commands.h"
#include "host/cli/optional_commands.h"
#include "host/cli/status_line.h"
#include "host/cli/transport_commands.h"
#include "host/nats/bridge_choice.h"
#include "host/run/exit_status.h"
#include "host/run/run_options.h"
#include "host/run/start_checks.h"

namespace plexa_host {

void AddTargetOptions(CLI::App& app, TargetChoice* target);

namespace {

class NatsOptionalCommands final : public OptionalCommands {
public:
    explicit NatsOptionalCommands(CLI::App& app) {
        plexa_nats::AddNatsCommands(app, &m_nats);
        plexa_nats::AddAgentCommand(app, &m_agent);
        plexa_nats::AddConductCommand(app, &m_conduct);
        AddTargetOptions(app, &m_target);
        m_transports = AddTransportCommands(app, &m_target);
    }

    bool RunChosen(int* exitStatus) override {
        if (m_nats.serve->parsed() && !CheckOutputPath("--json", m_nats.serve_options.json_file)) {
            *exitStatus = kExitUsage;
            return true;
        }
        for (auto& transport : m_transports)
            if (transport->RunChosen(exitStatus)) return true;
        if (plexa_nats::RunChosenCommand(m_nats, exitStatus)) return true;
        if (m_agent.app->parsed()) {
            if (!ChooseAgentBridge(exitStatus)) return true;
            // The agent's runs show the module's lines and the status as plexa-host's own do.
            const RunOptions shown;
            HostConsole console(shown, Encoding::Auto);
            *exitStatus = plexa_nats::RunAgent(m_agent.options, &console);
            return true;
        }
        if (m_conduct.app->parsed()) {
            m_conduct.options.status_on_terminal = StandardErrorIsTerminal();
            *exitStatus = plexa_nats::RunConduct(m_conduct.options);
            return true;
        }
        return false;
    }

    AnsweringSideMaker SideMaker() override {
        plexa_bridge::BridgeRequest nats = plexa_nats::NatsBridgeRequest(&m_nats);
        auto make = nats.make;
        nats.make = [this, make](IMessageFactory* factory,
                                 std::string* error) -> plexa_bridge::CRequestBridge* {
            plexa_bridge::BridgeSettings settings;
            if (!ApplyTarget(m_target, &settings, error)) return nullptr;
            m_nats.bridge.mode = settings.mode;
            m_nats.bridge.payload = settings.payload;
            if (!m_target.target.empty()) m_nats.bridge.subject = m_target.target;
            return make(factory, error);
        };
        std::vector<plexa_bridge::BridgeRequest> requests = {nats};
        for (auto& transport : m_transports) requests.push_back(transport->Request());
        return plexa_bridge::BridgeSideMaker(requests, MakeLocalAnsweringSide);
    }

    int RunStatus(int status) const override {
        bool failed = m_nats.connect_failed;
        for (const auto& transport : m_transports) failed = failed || transport->ConnectFailed();
        return failed ? kExitSideLost : status;
    }

private:
    // The bridge of the agent's runs: over another transport when the agent
    // was given its broker, else NATS's. false with *exitStatus for two.
    bool ChooseAgentBridge(int* exitStatus) {
        std::vector<plexa_bridge::BridgeRequest> chosen;
        for (auto& transport : m_transports) {
            plexa_bridge::BridgeRequest request = transport->AgentRequest();
            if (request.requested()) chosen.push_back(std::move(request));
        }
        if (chosen.empty()) return true;
        if (chosen.size() > 1) {
            std::fprintf(stderr,
                         "[agent] error: the runs' bridge is asked for over %s and over %s: choose one\n",
                         chosen[0].label, chosen[1].label);
            *exitStatus = kExitUsage;
            return false;
        }
        const plexa_bridge::BridgeRequest request = chosen.front();
        m_agent.options.other_bridge.make = [request] {
            return plexa_bridge::BridgeSideMaker({request}, MakeLocalAnsweringSide);
        };
        m_agent.options.other_bridge.connect_failed = [failed = request.connect_failed] {
            return failed != nullptr && *failed;
        };
        return true;
    }

    plexa_nats::NatsCommands m_nats;
    plexa_nats::AgentCommand m_agent;
    plexa_nats::ConductCommand m_conduct;
    TargetChoice m_target;
    std::vector<std::unique_ptr<TransportCommands>> m_transports;
};

}  // namespace

std::unique_ptr<OptionalCommands> OptionalCommands::Add(CLI::App& app) {
    return std::make_unique<NatsOptionalCommands>(app);
}

}  // namespace plexa_host
