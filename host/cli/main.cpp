// plexa-host: parse, load, wire, start, wait, stop, report. The one place
// where the command line, the run and the optional commands meet.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "host/cli/command_line_errors.h"
#include "host/cli/host_console.h"
#include "host/cli/merge_command.h"
#include "host/cli/optional_commands.h"
#include "host/cli/options.h"
#include "host/cli/plot_command.h"
#include "host/cli/report_command.h"
#include "host/cli/sweep_command.h"
#include "host/cli/version_info.h"
#include "host/results/summary_merge.h"
#include "host/run/chain_file.h"
#include "host/run/exit_status.h"
#include "host/run/load_run.h"
#include "host/run/start_checks.h"
#include "host/run/stop_signal.h"
#include "host/text/standard_streams.h"

int main(int argc, char** argv) {
    plexa_host::ReserveStandardStreams();
    // Before any thread exists, so that every thread inherits the blocked signals.
    plexa_host::StopSignal::Install();

    CLI::App app{"", "plexa-host"};
    plexa_host::HostOptions options;
    plexa_host::RawRunOptions raw;
    plexa_host::AddRunOptions(app, &options, &raw);
    // The options added from here on are the answering side's (bridges, targets), which sweep takes too.
    const size_t runOptionCount = app.get_options().size();
    std::unique_ptr<plexa_host::OptionalCommands> optional = plexa_host::OptionalCommands::Add(app);
    plexa_host::MergeOptions mergeOptions;
    CLI::App* merge = plexa_host::AddMergeCommand(app, &mergeOptions);
    plexa_host::PlotOptions plotOptions;
    CLI::App* plot = plexa_host::AddPlotCommand(app, &plotOptions);
    plexa_host::SweepCommand sweepCommand;
    CLI::App* sweep = plexa_host::AddSweepCommand(app, &sweepCommand);
    plexa_host::ReportOptions reportOptions;
    CLI::App* report = plexa_host::AddReportCommand(app, &reportOptions);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return plexa_host::ReportParseError(app, e, argc, argv);
    }
    if (merge->parsed()) {
        if (mergeOptions.json_file == plexa_host::kStandardOutputName)
            plexa_host::KeepStandardOutputForData();
        if (!plexa_host::CheckOutputPath("--json", mergeOptions.json_file)) return plexa_host::kExitUsage;
        mergeOptions.stopRequest = [] {
            return plexa_host::StopSignal::Requested() ? plexa_host::StopSignal::LastName() : nullptr;
        };
        return plexa_host::RunMerge(mergeOptions);
    }
    if (plot->parsed()) return plexa_host::RunPlot(plotOptions);
    if (sweep->parsed()) {
        if (!plexa_host::FinishSweepCommand(&sweepCommand) ||
            !plexa_host::SweepTakesOnlySideOptions(app, runOptionCount))
            return plexa_host::kExitUsage;
        if (sweepCommand.options.jsonFile == plexa_host::kStandardOutputName)
            plexa_host::KeepStandardOutputForData();
        // Each step against the answering side a run would have: in this process, or a bridge.
        return plexa_host::RunSweep(
            sweepCommand.options,
            [&options](const plexa_host::RunOptions& run) {
                return std::make_unique<plexa_host::HostConsole>(run, options.encoding);
            },
            optional->SideMaker(), [&optional](int status) { return optional->RunStatus(status); });
    }
    if (report->parsed()) return plexa_host::RunReport(reportOptions);
    if (int status = 0; optional->RunChosen(&status)) return status;
    if (!plexa_host::FinishRunOptions(raw, &options)) return plexa_host::kExitUsage;

    if (options.version) return plexa_host::PrintVersion(options.run);
    if (options.printDefaultChain) {
        std::fputs(plexa_host::DefaultChainText(), stdout);
        return plexa_host::kExitOk;
    }
    // A result on standard output: everything else goes to standard error.
    for (const std::string* file : {&options.run.jsonFile, &options.run.csvFile, &options.run.hdrLogFile})
        if (*file == plexa_host::kStandardOutputName) plexa_host::KeepStandardOutputForData();
    plexa_host::HostConsole console(options.run, options.encoding);
    return optional->RunStatus(plexa_host::RunLoadTest(options.run, &console, optional->SideMaker()));
}
