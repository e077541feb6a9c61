// plexa-host: parse, load, wire, start, wait, stop, report.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "host/cli/chain_file.h"
#include "host/cli/exit_status.h"
#include "host/cli/load_test.h"
#include "host/cli/options.h"
#include "host/cli/stop_signal.h"

int main(int argc, char** argv) {
    // Before any thread exists, so that every thread inherits the blocked signals.
    plexa_host::StopSignal::Install();

    CLI::App app{"", "plexa-host"};
    plexa_host::RunOptions options;
    plexa_host::RawRunOptions raw;
    plexa_host::AddRunOptions(app, &options, &raw);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? plexa_host::kExitOk : plexa_host::kExitUsage;
    }
    if (!plexa_host::FinishRunOptions(raw, &options)) return plexa_host::kExitUsage;

    if (options.printDefaultChain) {
        std::fputs(plexa_host::DefaultChainText(), stdout);
        return plexa_host::kExitOk;
    }
    return plexa_host::RunLoadTest(options);
}
