#include "host/cli/command_line_errors.h"

#include <CLI/CLI.hpp>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "host/run/exit_status.h"
#include "host/text/did_you_mean.h"

namespace plexa_host {

namespace {

std::vector<std::string> OptionNames(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::Option* option : app.get_options()) {
        for (const std::string& l : option->get_lnames()) names.push_back("--" + l);
        for (const std::string& s : option->get_snames()) names.push_back("-" + s);
    }
    return names;
}

// The first argument that looks like an option nobody declared, and the
// app it was given to; "" when there is none.
std::string UnknownOption(const CLI::App& app, int argc, char** argv, std::vector<std::string>* known) {
    const CLI::App* current = &app;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") break;
        if (arg.size() < 2 || arg[0] != '-') {
            if (current == &app) {
                for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
                    if (sub->get_name() == arg) current = sub;
            }
            continue;
        }
        // A negative number is a value, not an option.
        if (std::isdigit(static_cast<unsigned char>(arg[1])) || arg[1] == '.') continue;
        const std::string name = arg.substr(0, arg.find('='));
        // -abc may be -a with its value; only the first letter names the option.
        const std::string lookup = name[1] == '-' ? name : name.substr(0, 2);
        if (current->get_option_no_throw(lookup) != nullptr) continue;
        *known = OptionNames(*current);
        return name;
    }
    return "";
}

// The command the arguments chose ("plexa-host conduct"), whose --help lists its options.
std::string ChosenCommand(const CLI::App& app, int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") break;
        for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
            if (sub->get_name() == arg) return app.get_name() + " " + arg;
    }
    return app.get_name();
}

}  // namespace

int ReportParseError(CLI::App& app, const CLI::ParseError& error, int argc, char** argv) {
    if (error.get_exit_code() == 0) return app.exit(error) == 0 ? kExitOk : kExitUsage;
    std::vector<std::string> known;
    const std::string unknown = UnknownOption(app, argc, argv, &known);
    std::string message;
    if (!unknown.empty()) {
        message = "unknown option " + unknown + DidYouMean(unknown, known);
    } else {
        message = error.what();
        for (char& c : message)
            if (c == '\n') c = ' ';
        while (!message.empty() && message.back() == ' ') message.pop_back();
    }
    std::fprintf(stderr, "[plexa-host] error: %s (%s --help lists the options)\n", message.c_str(),
                 ChosenCommand(app, argc, argv).c_str());
    return kExitUsage;
}

}  // namespace plexa_host
