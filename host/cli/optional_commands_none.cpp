#include <CLI/CLI.hpp>

#include "host/cli/optional_commands.h"
#include "host/cli/transport_commands.h"
#include "host/run/exit_status.h"

namespace plexa_host {

void AddTargetOptions(CLI::App& app, TargetChoice* target);

namespace {

// A build without the NATS client library: the answering service in this
// process, or a bridge over another transport the build has.
class NoNatsCommands final : public OptionalCommands {
public:
    explicit NoNatsCommands(CLI::App& app) {
        AddTargetOptions(app, &m_target);
        m_transports = AddTransportCommands(app, &m_target);
    }
    bool RunChosen(int* exitStatus) override {
        for (auto& transport : m_transports)
            if (transport->RunChosen(exitStatus)) return true;
        return false;
    }
    AnsweringSideMaker SideMaker() override {
        std::vector<plexa_bridge::BridgeRequest> requests;
        for (auto& transport : m_transports) requests.push_back(transport->Request());
        return plexa_bridge::BridgeSideMaker(requests, MakeLocalAnsweringSide);
    }
    int RunStatus(int status) const override {
        for (const auto& transport : m_transports)
            if (transport->ConnectFailed()) return kExitSideLost;
        return status;
    }

private:
    TargetChoice m_target;
    std::vector<std::unique_ptr<TransportCommands>> m_transports;
};

}  // namespace

std::unique_ptr<OptionalCommands> OptionalCommands::Add(CLI::App& app) {
    return std::make_unique<NoNatsCommands>(app);
}

}  // namespace plexa_host
