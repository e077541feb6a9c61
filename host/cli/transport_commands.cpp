#include "host/cli/transport_commands.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "host/cli/unit_options.h"
#include "host/run/answer_settings.h"
#include "host/run/exit_status.h"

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

CLI::App* ExistingSubcommand(CLI::App& app, const char* name) {
    for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; }))
        if (sub->get_name() == name) return sub;
    return nullptr;
}

CLI::App* ServeSubcommand(CLI::App& app) {
    if (CLI::App* serve = ExistingSubcommand(app, "serve")) return serve;
    // A build without NATS: the options NATS's serve would have brought.
    CLI::App* serve = app.add_subcommand("serve", "Answer load-test requests arriving over a message bus");
    serve->add_option("--workers", "Connections, each on a thread of its own (default 1)")
        ->type_name("N")
        ->check(CLI::Range(1, 256));
    serve->add_option("--json", "Also write the summary as JSON to FILE (default: none)")->type_name("FILE");
    serve->add_option("--duration", "Stop after DURATION, e.g. 30s or 2m (default: at Ctrl-C)")
        ->type_name("DURATION")
        ->transform(SecondsValue(true));
    serve->add_option("--name", "The name every answer carries back (default: host name and process id)")
        ->type_name("NAME");
    serve
        ->add_option("--max-pending",
                     "Requests waiting above which further ones are answered as refused at once\n"
                     "(default 0: no limit)")
        ->type_name("N")
        ->check(CLI::NonNegativeNumber);
    serve
        ->add_option("--answer", "Processing time and counted faults as for the in-process answering service")
        ->type_name("KEY=VALUE");
    return serve;
}

bool ReadServeSettings(CLI::App& serve, plexa_bridge::ServeSettings* settings, int* exitStatus) {
    auto given = [&serve](const char* name) {
        CLI::Option* o = serve.get_option_no_throw(name);
        return o != nullptr && o->count() > 0 ? o : nullptr;
    };
    if (CLI::Option* o = given("--workers")) settings->workers = o->as<int32_t>();
    if (CLI::Option* o = given("--duration")) settings->duration_s = o->as<double>();
    if (CLI::Option* o = given("--max-pending")) settings->max_pending = o->as<int32_t>();
    if (CLI::Option* o = given("--json")) settings->json_file = o->as<std::string>();
    if (CLI::Option* o = given("--name")) settings->name = o->as<std::string>();
    if (CLI::Option* o = given("--answer")) {
        Assignments assignments;
        for (const std::string& text : o->as<std::vector<std::string>>()) {
            const size_t equals = text.find('=');
            if (equals == std::string::npos || equals == 0) {
                std::fprintf(stderr, "[serve] --answer \"%s\": expected KEY=VALUE\n", text.c_str());
                *exitStatus = kExitUsage;
                return false;
            }
            const std::string key = text.substr(0, equals);
            if (key == "workers" || key == "name") {
                std::fprintf(stderr, "[serve] --answer %s: use serve's --%s\n", key.c_str(), key.c_str());
                *exitStatus = kExitUsage;
                return false;
            }
            assignments.emplace_back(key, text.substr(equals + 1));
        }
        AnswerSettings answer;
        std::string error;
        if (!ReadAnswerSettings(assignments, &answer, &error)) {
            std::fprintf(stderr, "[serve] %s\n", error.c_str());
            *exitStatus = kExitUsage;
            return false;
        }
        settings->answer = answer.options;
    }
    settings->notices = stderr;
    return true;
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
