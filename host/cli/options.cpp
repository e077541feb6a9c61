#include "host/cli/options.h"

#include <CLI/CLI.hpp>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/cli/option_texts.h"

namespace plexa_host {

namespace {

constexpr char kDescription[] =
    "plexa-host loads the load-test client module (qsv_norvclient) the way the host framework does,\n"
    "links it to an answering service that echoes every request, runs the test that the chain file\n"
    "configures and prints what was measured.\n"
    "\n"
    "CHAIN.xml holds the client's plug-in node, the public node with AppInfo, the service name and\n"
    "the answering service's settings (see the files in examples/). Without it a built-in default\n"
    "chain runs an asynchronous test (print it with --print-default-chain).";

constexpr char kFooter[] =
    "\nExamples:\n"
    "  plexa-host                                  built-in asynchronous test, 10 s\n"
    "  plexa-host examples/sync.xml --duration 30  synchronous test for 30 s\n"
    "  plexa-host --duration 0                     run until Ctrl-C\n"
    "  plexa-host --arg sendthread_num=4 --answer workers=2\n"
    "                                              4 senders, answers on 2 worker threads\n"
    "  plexa-host --manage 0 --manage 1 --manage-every 2 --json run.json\n"
    "                                              list the management functions, show the queues\n"
    "                                              every 2 s, write the summary as JSON\n"
    "\n";

constexpr char kExitHelp[] =
    "Exit status: 0 done, 2 bad command line or chain file, 3 module not loadable or not initialised,\n"
    "4 run not sound (messages left alive, a failed management request or summary file).";

// A check that adds nothing to the option's type name in --help (the text says it already).
CLI::Validator Quiet(CLI::Validator check) {
    check.description("");
    return check;
}

// A number of seconds: 0 or more, or above 0.
CLI::Validator Seconds(bool zeroAllowed) {
    return CLI::Validator(
        [zeroAllowed](std::string& text) -> std::string {
            char* end = nullptr;
            double value = std::strtod(text.c_str(), &end);
            bool number = !text.empty() && *end == '\0' && value == value && value < 1e9;
            if (number && (zeroAllowed ? value >= 0 : value > 0)) return {};
            return "'" + text + "' is not " +
                   (zeroAllowed ? "0 or more seconds" : "a number of seconds above 0");
        },
        "");
}

// Splits KEY=VALUE; CLI11 reports a message of ours for anything else.
std::string SplitAssignment(const std::string& text, std::vector<std::pair<std::string, std::string>>* into) {
    size_t equals = text.find('=');
    if (equals == 0 || equals == std::string::npos) return "expected KEY=VALUE, got '" + text + "'";
    into->emplace_back(text.substr(0, equals), text.substr(equals + 1));
    return {};
}

}  // namespace

void AddRunOptions(CLI::App& app, HostOptions* options, RawRunOptions* raw) {
    RunOptions& run = options->run;
    app.description(kDescription);
    app.footer(std::string(kFooter) + StopHelp() + kExitHelp);
    app.get_formatter()->column_width(34);

    app.add_option("CHAIN.xml", run.chainFile, "Chain file to run (default: the built-in asynchronous chain)")
        ->type_name("")
        ->check(Quiet(CLI::ExistingFile));
    app.add_option("-m,--module", run.modulePath, ModuleHelp())->type_name("FILE");
    app.add_option("-d,--duration", run.durationSeconds,
                   "Seconds to run the test; 0 runs until Ctrl-C (default 10), e.g. --duration 30")
        ->type_name("SECONDS")
        ->check(Seconds(true));
    app.add_option("--encoding", raw->encoding, EncodingHelp())
        ->type_name("auto|utf-8|gbk")
        ->check(Quiet(CLI::IsMember({"auto", "utf-8", "utf8", "gbk"}, CLI::ignore_case)));
    app.add_option("--json", run.jsonFile,
                   "Also write the summary, with the latency histogram, as JSON to FILE,\n"
                   "e.g. --json run.json")
        ->type_name("FILE");
    CLI::Option* manage =
        app.add_option("--manage", run.manageFunctions,
                       "Send management function N to the client during the run and print its\n"
                       "answer as a table (0 function list, 1 queue figures, 2 queue totals);\n"
                       "repeatable, e.g. --manage 0 --manage 1")
            ->type_name("N")
            ->allow_extra_args(false);
    app.add_option("--manage-every", run.manageEverySeconds,
                   "Repeat the --manage requests every SECONDS (default: once, halfway\n"
                   "through the run, or after 1 s with --duration 0), e.g. --manage-every 2")
        ->type_name("SECONDS")
        ->check(Seconds(false))
        ->needs(manage);
    app.add_option("--arg", raw->args,
                   "Override an attribute of the client's <args> node, repeatable,\n"
                   "e.g. --arg sendthread_num=4 --arg send_flag=2")
        ->type_name("KEY=VALUE")
        ->allow_extra_args(false);
    app.add_option("--answer", raw->answers,
                   "Override a setting of the answering service, repeatable,\n"
                   "e.g. --answer workers=2 --answer processing_ms=1")
        ->type_name("KEY=VALUE")
        ->allow_extra_args(false);
    app.add_flag("--no-progress", raw->noProgress,
                 "No progress line each second (shown only when stderr is a terminal)");
    app.add_flag("--print-default-chain", options->printDefaultChain,
                 "Print the built-in default chain and exit; a starting point for your own");
}

bool FinishRunOptions(const RawRunOptions& raw, HostOptions* options) {
    for (const auto& text : raw.args) {
        std::string problem = SplitAssignment(text, &options->run.argOverrides);
        if (!problem.empty()) {
            std::fprintf(stderr, "--arg: %s\nRun with --help for more information.\n", problem.c_str());
            return false;
        }
    }
    for (const auto& text : raw.answers) {
        std::string problem = SplitAssignment(text, &options->run.answerOverrides);
        if (!problem.empty()) {
            std::fprintf(stderr, "--answer: %s\nRun with --help for more information.\n", problem.c_str());
            return false;
        }
    }
    std::string encoding = raw.encoding;
    for (char& c : encoding) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (encoding == "gbk")
        options->encoding = Encoding::Gbk;
    else if (encoding == "utf-8" || encoding == "utf8")
        options->encoding = Encoding::Utf8;
    else
        options->encoding = Encoding::Auto;
    options->run.progress = !raw.noProgress;
    return true;
}

}  // namespace plexa_host
