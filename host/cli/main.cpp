// plexa-host: parse, load, wire, start, wait, stop, report. The one place
// where the command line, the run and (where the build has it) NATS meet.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "host/cli/command_line_errors.h"
#include "host/cli/host_console.h"
#include "host/cli/merge_command.h"
#include "host/cli/options.h"
#include "host/cli/plot_command.h"
#include "host/cli/version_info.h"
#include "host/results/summary_merge.h"
#include "host/run/chain_file.h"
#include "host/run/exit_status.h"
#include "host/run/load_run.h"
#include "host/run/standard_streams.h"
#include "host/run/start_checks.h"
#include "host/run/stop_signal.h"
#if PLEXA_HOST_WITH_NATS
#include "host/cli/status_line.h"
#include "host/nats/agent.h"
#include "host/nats/bridge_side.h"
#include "host/nats/cli_commands.h"
#include "host/nats/conduct.h"
#endif

int main(int argc, char** argv) {
    plexa_host::ReserveStandardStreams();
    // Before any thread exists, so that every thread inherits the blocked signals.
    plexa_host::StopSignal::Install();

    CLI::App app{"", "plexa-host"};
    plexa_host::HostOptions options;
    plexa_host::RawRunOptions raw;
    plexa_host::AddRunOptions(app, &options, &raw);
#if PLEXA_HOST_WITH_NATS
    plexa_nats::NatsCommands nats;
    plexa_nats::AddNatsCommands(app, &nats);
    plexa_nats::AgentCommand agent;
    plexa_nats::AddAgentCommand(app, &agent);
    plexa_nats::ConductCommand conduct;
    plexa_nats::AddConductCommand(app, &conduct);
#endif
    plexa_host::MergeOptions mergeOptions;
    CLI::App* merge = plexa_host::AddMergeCommand(app, &mergeOptions);
    plexa_host::PlotOptions plotOptions;
    CLI::App* plot = plexa_host::AddPlotCommand(app, &plotOptions);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return plexa_host::ReportParseError(app, e, argc, argv);
    }
    if (merge->parsed()) {
        if (!plexa_host::CheckOutputPath("--json", mergeOptions.json_file)) return plexa_host::kExitUsage;
        return plexa_host::RunMerge(mergeOptions);
    }
    if (plot->parsed()) return plexa_host::RunPlot(plotOptions);
#if PLEXA_HOST_WITH_NATS
    int natsStatus = 0;
    if (nats.serve->parsed() && !plexa_host::CheckOutputPath("--json", nats.serve_options.json_file))
        return plexa_host::kExitUsage;
    if (plexa_nats::RunChosenCommand(nats, &natsStatus)) return natsStatus;
    if (agent.app->parsed()) {
        // The agent's runs show the module's lines and the status as plexa-host's own do.
        const plexa_host::RunOptions shown;
        plexa_host::HostConsole console(shown, plexa_host::Encoding::Auto);
        return plexa_nats::RunAgent(agent.options, &console);
    }
    if (conduct.app->parsed()) {
        conduct.options.status_on_terminal = plexa_host::StandardErrorIsTerminal();
        return plexa_nats::RunConduct(conduct.options);
    }
#endif
    if (!plexa_host::FinishRunOptions(raw, &options)) return plexa_host::kExitUsage;

    if (options.version) return plexa_host::PrintVersion(options.run);
    if (options.printDefaultChain) {
        std::fputs(plexa_host::DefaultChainText(), stdout);
        return plexa_host::kExitOk;
    }
    plexa_host::HostConsole console(options.run, options.encoding);
#if PLEXA_HOST_WITH_NATS
    const int status = plexa_host::RunLoadTest(
        options.run, &console, plexa_nats::BridgeSideMaker(&nats, plexa_host::MakeLocalAnsweringSide));
    return nats.connect_failed ? plexa_host::kExitSideLost : status;
#else
    return plexa_host::RunLoadTest(options.run, &console);
#endif
}
