#include "host/cli/transport_commands.h"

#include <CLI/CLI.hpp>
#include <fstream>
#include <iterator>

namespace plexa_host {

bool ApplyTarget(const TargetChoice& target, plexa_bridge::BridgeSettings* settings, std::string* error) {
    if (target.target.empty()) {
        if (!target.payload_file.empty()) {
            *error = "--payload sets the body sent to a service of your own: it needs --target";
            return false;
        }
        return true;
    }
    settings->mode = plexa_bridge::RequestMode::kTarget;
    if (target.payload_file.empty()) return true;
    std::ifstream in(target.payload_file, std::ios::binary);
    if (!in) {
        *error = "--payload " + target.payload_file + ": cannot be read";
        return false;
    }
    settings->payload.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (settings->payload.empty()) {
        *error = "--payload " + target.payload_file + ": the file is empty";
        return false;
    }
    return true;
}

CLI::App* ServeSubcommand(CLI::App& app) {
    for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; }))
        if (sub->get_name() == "serve") return sub;
    return app.add_subcommand("serve", "Answer load-test requests arriving over a message bus");
}

}  // namespace plexa_host

namespace plexa_host {

void AddTargetOptions(CLI::App& app, TargetChoice* target) {
    const char* group = "A service of your own (with --nats, --amqp or --mqtt)";
    app.add_option("--target", target->target,
                   "Send the requests' bodies to your own service at this subject, queue or\n"
                   "topic; whatever it replies is the answer (default: serve processes)")
        ->type_name("NAME")
        ->group(group);
    app.add_option("--payload", target->payload_file,
                   "With --target: send this file's bytes as every request's body")
        ->type_name("FILE")
        ->check(CLI::ExistingFile)
        ->group(group);
}

}  // namespace plexa_host
