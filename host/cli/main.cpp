// plexa-host: parse, load, wire, start, wait, stop, report. The one place
// where the command line, the run and (where the build has it) NATS meet.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "host/cli/host_console.h"
#include "host/cli/merge_command.h"
#include "host/cli/options.h"
#include "host/run/chain_file.h"
#include "host/run/exit_status.h"
#include "host/run/load_test.h"
#include "host/run/stop_signal.h"
#include "host/run/summary_merge.h"
#if PLEXA_HOST_WITH_NATS
#include "host/nats/bridge_side.h"
#include "host/nats/cli_commands.h"
#endif

int main(int argc, char** argv) {
    // Before any thread exists, so that every thread inherits the blocked signals.
    plexa_host::StopSignal::Install();

    CLI::App app{"", "plexa-host"};
    plexa_host::HostOptions options;
    plexa_host::RawRunOptions raw;
    plexa_host::AddRunOptions(app, &options, &raw);
#if PLEXA_HOST_WITH_NATS
    plexa_nats::NatsCommands nats;
    plexa_nats::AddNatsCommands(app, &nats);
#endif
    plexa_host::MergeOptions mergeOptions;
    CLI::App* merge = plexa_host::AddMergeCommand(app, &mergeOptions);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? plexa_host::kExitOk : plexa_host::kExitUsage;
    }
    if (merge->parsed()) return plexa_host::RunMerge(mergeOptions);
#if PLEXA_HOST_WITH_NATS
    int natsStatus = 0;
    if (plexa_nats::RunChosenCommand(nats, &natsStatus)) return natsStatus;
#endif
    if (!plexa_host::FinishRunOptions(raw, &options)) return plexa_host::kExitUsage;

    if (options.printDefaultChain) {
        std::fputs(plexa_host::DefaultChainText(), stdout);
        return plexa_host::kExitOk;
    }
    plexa_host::HostConsole console(options.encoding);
#if PLEXA_HOST_WITH_NATS
    const int status = plexa_host::RunLoadTest(
        options.run, &console, plexa_nats::BridgeSideMaker(&nats, plexa_host::MakeLocalAnsweringSide));
    return nats.connect_failed ? plexa_host::kExitSideLost : status;
#else
    return plexa_host::RunLoadTest(options.run, &console);
#endif
}
