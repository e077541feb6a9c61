// plexa-host: parse, load, wire, start, wait, stop, report.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "host/cli/chain_file.h"
#include "host/cli/command_line_errors.h"
#include "host/cli/exit_status.h"
#include "host/cli/load_test.h"
#include "host/cli/options.h"
#include "host/cli/start_checks.h"
#include "host/cli/stop_signal.h"
#include "host/cli/version_info.h"
#if PLEXA_HOST_WITH_NATS
#include "host/nats/bridge_side.h"
#include "host/nats/cli_commands.h"
#endif

int main(int argc, char** argv) {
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
        return plexa_host::ReportParseError(app, e, argc, argv);
    }
#if PLEXA_HOST_WITH_NATS
    int natsStatus = 0;
    if (nats.serve->parsed() && !plexa_host::CheckOutputPath("--json", nats.serve_options.json_file))
        return plexa_host::kExitUsage;
    if (nats.merge->parsed() && !plexa_host::CheckOutputPath("--json", nats.merge_options.json_file))
        return plexa_host::kExitUsage;
    if (plexa_nats::RunChosenCommand(nats, &natsStatus)) return natsStatus;
#endif
    if (!plexa_host::FinishRunOptions(raw, &options)) return plexa_host::kExitUsage;

    if (options.version) return plexa_host::PrintVersion(options);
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
