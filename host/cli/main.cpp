// plexa-host: parse, load, wire, start, wait, stop, report.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "host/cli/chain_file.h"
#include "host/cli/exit_status.h"
#include "host/cli/load_test.h"
#include "host/cli/options.h"
#include "host/cli/standard_streams.h"
#include "host/cli/stop_signal.h"
#if PLEXA_HOST_WITH_NATS
#include "host/nats/bridge_side.h"
#include "host/nats/cli_commands.h"
#endif

int main(int argc, char** argv) {
    plexa_host::ReserveStandardStreams();
    // Before any thread exists, so that every thread inherits the blocked signals.
    plexa_host::StopSignal::Install();

    CLI::App app{"", "plexa-host"};
    plexa_host::RunOptions options;
    plexa_host::RawRunOptions raw;
    plexa_host::AddRunOptions(app, &options, &raw);
#if PLEXA_HOST_WITH_NATS
    plexa_nats::NatsCommands nats;
    plexa_nats::AddNatsCommands(app, &nats);
#endif
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? plexa_host::kExitOk : plexa_host::kExitUsage;
    }
#if PLEXA_HOST_WITH_NATS
    int natsStatus = 0;
    if (plexa_nats::RunChosenCommand(nats, &natsStatus)) return natsStatus;
#endif
    if (!plexa_host::FinishRunOptions(raw, &options)) return plexa_host::kExitUsage;

    if (options.printDefaultChain) {
        std::fputs(plexa_host::DefaultChainText(), stdout);
        return plexa_host::kExitOk;
    }
#if PLEXA_HOST_WITH_NATS
    return plexa_host::RunLoadTest(options,
                                   plexa_nats::BridgeSideMaker(&nats, plexa_host::MakeLocalAnsweringSide));
#else
    return plexa_host::RunLoadTest(options);
#endif
}
