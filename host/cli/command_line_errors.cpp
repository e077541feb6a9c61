#include "host/cli/command_line_errors.h"

#include <CLI/CLI.hpp>
#include <cctype>
#include <cstdio>
#include <filesystem>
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

std::vector<std::string> CommandNames(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App* s) { return !s->get_group().empty(); }))
        names.push_back(sub->get_name());
    return names;
}

// The first word of the command line that stands where a command or the
// chain file goes, is no file and lies near a command's name ("srve"); ""
// when there is none.
std::string MistypedCommand(const CLI::App& app, int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") break;
        if (arg.size() > 1 && arg[0] == '-') {
            // The option's value is no command: skip it.
            const CLI::Option* option = app.get_option_no_throw(arg.substr(0, arg.find('=')));
            if (option != nullptr && option->get_expected_min() > 0 && arg.find('=') == std::string::npos)
                ++i;
            continue;
        }
        std::error_code ec;
        if (std::filesystem::exists(arg, ec)) return "";
        return NearestName(arg, CommandNames(app)).empty() && NamesBegunBy(arg, CommandNames(app)).empty()
                   ? ""
                   : arg;
    }
    return "";
}

}  // namespace

int ReportParseError(CLI::App& app, const CLI::ParseError& error, int argc, char** argv) {
    if (error.get_exit_code() == 0) return app.exit(error) == 0 ? kExitOk : kExitUsage;
    std::vector<std::string> known;
    const std::string command = MistypedCommand(app, argc, argv);
    const std::string unknown = command.empty() ? UnknownOption(app, argc, argv, &known) : "";
    std::string message;
    if (!command.empty()) {
        message = "unknown command " + command + DidYouMean(command, CommandNames(app));
    } else if (!unknown.empty()) {
        message = "unknown option " + unknown + DidYouMean(unknown, known);
    } else {
        message = error.what();
        for (char& c : message)
            if (c == '\n') c = ' ';
        while (!message.empty() && message.back() == ' ') message.pop_back();
    }
    if (!command.empty())
        std::fprintf(stderr, "[plexa-host] error: %s (plexa-host --help lists the commands)\n", message.c_str());
    else
        std::fprintf(stderr, "[plexa-host] error: %s (%s --help lists the options)\n", message.c_str(),
                     ChosenCommand(app, argc, argv).c_str());
    return kExitUsage;
}

}  // namespace plexa_host
