#include <CLI/CLI.hpp>

#include "host/cli/host_console.h"
#include "host/cli/nats_commands.h"
#include "host/cli/optional_commands.h"
#include "host/cli/status_line.h"
#include "host/nats/bridge_choice.h"
#include "host/run/exit_status.h"
#include "host/run/run_options.h"
#include "host/run/start_checks.h"

namespace plexa_host {

namespace {

class NatsOptionalCommands final : public OptionalCommands {
public:
    explicit NatsOptionalCommands(CLI::App& app) {
        plexa_nats::AddNatsCommands(app, &m_nats);
        plexa_nats::AddAgentCommand(app, &m_agent);
        plexa_nats::AddConductCommand(app, &m_conduct);
    }

    bool RunChosen(int* exitStatus) override {
        if (m_nats.serve->parsed() && !CheckOutputPath("--json", m_nats.serve_options.json_file)) {
            *exitStatus = kExitUsage;
            return true;
        }
        if (plexa_nats::RunChosenCommand(m_nats, exitStatus)) return true;
        if (m_agent.app->parsed()) {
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
        return plexa_nats::BridgeSideMaker(&m_nats, MakeLocalAnsweringSide);
    }

    int RunStatus(int status) const override { return m_nats.connect_failed ? kExitSideLost : status; }

private:
    plexa_nats::NatsCommands m_nats;
    plexa_nats::AgentCommand m_agent;
    plexa_nats::ConductCommand m_conduct;
};

}  // namespace

std::unique_ptr<OptionalCommands> OptionalCommands::Add(CLI::App& app) {
    return std::make_unique<NatsOptionalCommands>(app);
}

}  // namespace plexa_host
