// The `serve` and `merge` commands as plexa-host registers them, in a
// program of their own, so the tests run them as processes as a user would.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "host/nats/cli_commands.h"

int main(int argc, char** argv) {
    CLI::App app{"serve and merge, as plexa-host has them", "plexa-host"};
    plexa_nats::NatsCommands nats;
    plexa_nats::AddNatsCommands(app, &nats);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;
    }
    int status = 0;
    if (plexa_nats::RunChosenCommand(nats, &status)) return status;
    std::fprintf(stderr, "no command given\n");
    return 2;
}
