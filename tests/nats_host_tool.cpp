// plexa-host with the NATS bridge and the serve and merge commands wired in,
// line for line as the host's main takes them, so the end-to-end tests run
// the real module over NATS.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "host/run/chain_file.h"
#include "host/run/exit_status.h"
#include "host/run/load_test.h"
#include "host/cli/options.h"
#include "host/run/stop_signal.h"
#include "host/nats/bridge_side.h"
#include "host/nats/cli_commands.h"

int main(int argc, char** argv) {
    plexa_host::StopSignal::Install();

    CLI::App app{"", "plexa-host"};
    plexa_host::RunOptions options;
    plexa_host::RawRunOptions raw;
    plexa_host::AddRunOptions(app, &options, &raw);
    plexa_nats::NatsCommands nats;
    plexa_nats::AddNatsCommands(app, &nats);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? plexa_host::kExitOk : plexa_host::kExitUsage;
    }
    int status = 0;
    if (plexa_nats::RunChosenCommand(nats, &status)) return status;
    if (!plexa_host::FinishRunOptions(raw, &options)) return plexa_host::kExitUsage;

    if (options.printDefaultChain) {
        std::fputs(plexa_host::DefaultChainText(), stdout);
        return plexa_host::kExitOk;
    }
    return plexa_host::RunLoadTest(options,
                                   plexa_nats::BridgeSideMaker(&nats, plexa_host::MakeLocalAnsweringSide));
}
