#include "host/cli/options.h"

#include <CLI/CLI.hpp>
#include <cctype>
#include <cstdio>

#include "host/cli/help_format.h"
#include "host/cli/option_texts.h"
#include "host/cli/result_options.h"
#include "host/cli/unit_options.h"

namespace plexa_host {

namespace {

// Lines are broken by hand here; the formatter wraps again what is too wide.
constexpr char kDescription[] =
    "plexa-host loads the load-test client module (qsv_norvclient) the way the host framework does,\n"
    "links it to an answering service that echoes every request, runs the test that the chain file\n"
    "configures and prints what was measured.\n"
    "\n"
    "CHAIN.xml holds the client's plug-in node, the public node with AppInfo, the service name and\n"
    "the answering service's settings (see the files in examples/). Without it a built-in default\n"
    "chain runs an asynchronous test (print it with --print-default-chain).";

constexpr char kFooter[] =
    "\n"
    "Exit status:\n"
    "  0  the run ended soundly (also --help, --version, --print-default-chain)\n"
    "  2  a wrong command line, an unusable chain file or output file, a chain\n"
    "     setting nobody reads (or, with --strict, one the module reads otherwise)\n"
    "  3  the module cannot be loaded, is not the expected one, or its service\n"
    "     cannot be created or initialised\n"
    "  4  the run is not sound: messages left alive, threads left running, a\n"
    "     failed management request, a summary file that cannot be written,\n"
    "     standard output or standard error that cannot be written\n"
    "  5  the answering side was lost: the NATS server or broker could not be\n"
    "     reached at the start, no serve answered the registration, or the\n"
    "     connection closed for good (the summary is written)\n"
    "  6  the run missed a threshold (--min-rate, --max-p99, --max-errors, --max-late)\n"
    "  7  the run measured nothing: no request answered after the warm-up\n"
    "     (asynchronous and synchronous tests)\n"
    "\n"
    "Examples:\n"
    "  plexa-host                              built-in asynchronous test, 10 s\n"
    "  plexa-host examples/sync.xml -d 30      synchronous test for 30 s\n"
    "  plexa-host --duration 0                 run until Ctrl-C\n"
    "  plexa-host --arg sendthread_num=8 --answer workers=2\n"
    "                                          8 senders, answers on 2 threads\n"
    "  plexa-host my.xml --strict --quiet --json run.json\n"
    "                                          refuse doubtful settings, print only\n"
    "                                          the summary, also write it as JSON\n"
    "  plexa-host --module-log client.log      the client's lines to a file\n"
    "  plexa-host --manage 0 --manage 1 --manage-every 2\n"
    "                                          the management functions, and the\n"
    "                                          queues every 2 s\n";

constexpr char kRunGroup[] = "Run";
constexpr char kOutputGroup[] = "Output";
constexpr char kFaultsGroup[] = "Faults (the answering service)";

// A check that adds nothing to the option's type name in --help (the text says it already).
CLI::Validator Quiet(CLI::Validator check) {
    check.description("");
    return check;
}

// Splits KEY=VALUE; CLI11 reports a message of ours for anything else.
std::string SplitAssignment(const std::string& text, std::vector<std::pair<std::string, std::string>>* into) {
    // Splits at the first equals sign, so "a=b=c" gives key "a" and value "b=c", and "a=" gives an
    // empty value. "=b" and "ab" are refused for want of a key or a sign.
    size_t equals = text.find('=');
    if (equals == 0 || equals == std::string::npos) return "expected KEY=VALUE, got '" + text + "'";
    into->emplace_back(text.substr(0, equals), text.substr(equals + 1));
    return {};
}

}  // namespace

void AddRunOptions(CLI::App& app, HostOptions* host, RawRunOptions* raw) {
    RunOptions* options = &host->run;
    app.description(kDescription);
    app.footer(std::string(StopHelp()) + kFooter);
    app.formatter(std::make_shared<HelpFormatter>());
    app.set_help_flag("-h,--help", "Print this help and exit")->group(kRunGroup);

    app.add_option("CHAIN.xml", options->chainFile,
                   "Chain file to run (default: the built-in asynchronous chain)")
        ->type_name("")
        ->group(kRunGroup)
        ->check(Quiet(CLI::ExistingFile));
    app.add_option("-m,--module", options->modulePath, ModuleHelp())
        ->type_name("FILE")
        ->group(kRunGroup);
    app.add_option("-d,--duration", options->durationSeconds,
                   "How long the test runs, in seconds or with a unit (500ms, 30s, 2m, 1h);\n"
                   "0 runs until Ctrl-C (default 10; with --stages: their length),\n"
                   "e.g. --duration 30s")
        ->type_name("DURATION")
        ->transform(SecondsValue(true))
        ->each([options](const std::string&) { options->durationGiven = true; })
        ->group(kRunGroup);
    app.add_option("--encoding", raw->encoding, EncodingHelp())
        ->type_name("auto|utf-8|gbk")
        ->check(Quiet(CLI::IsMember({"auto", "utf-8", "utf8", "gbk"}, CLI::ignore_case)))
        ->group(kOutputGroup);
    app.add_option("--json", options->jsonFile,
                   "Also write the summary, with the latency histogram, as JSON to FILE\n"
                   "(default: none; checked before the start), e.g. --json run.json")
        ->type_name("FILE")
        ->group(kOutputGroup);
    CLI::Option* manage =
        app.add_option("--manage", options->manageFunctions,
                       "Send management function N to the client during the run and print its\n"
                       "answer as a table (0 function list, 1 queue figures, 2 queue totals);\n"
                       "repeatable (default: none), e.g. --manage 0 --manage 1")
            ->type_name("N")
            ->allow_extra_args(false)
            ->group(kRunGroup);
    app.add_option("--manage-every", options->manageEverySeconds,
                   "With --manage: repeat the requests every DURATION (default: once, halfway\n"
                   "through the run, or after 1 s with --duration 0), e.g. --manage-every 2")
        ->type_name("DURATION")
        ->transform(SecondsValue(false))
        ->needs(manage)
        ->group(kRunGroup);
    app.add_option("--arg", raw->args,
                   "Set an attribute of the client's <args> node (default: as the chain\n"
                   "has it), checked as the chain file is; repeatable,\n"
                   "e.g. --arg sendthread_num=4 --arg send_flag=2")
        ->type_name("KEY=VALUE")
        ->allow_extra_args(false)
        ->group(kRunGroup);
    app.add_option("--answer", raw->answers,
                   "Set a setting of the answering service, its counted faults included\n"
                   "(refuse_every, drop_every, duplicate_every, delay_every with delay_ms,\n"
                   "misaddress_every with misaddress_index, seed; default: as the chain has\n"
                   "it, all off); repeatable, e.g. --answer workers=2 --answer drop_every=1000")
        ->type_name("KEY=VALUE")
        ->allow_extra_args(false)
        ->group(kFaultsGroup);
    app.add_flag("--strict", options->strict,
                 "Treat the warnings about the chain's settings (values the module reads\n"
                 "otherwise than written, clamps or replaces) as errors (default: off)")
        ->group(kRunGroup);
    app.add_flag("--print-default-chain", host->printDefaultChain,
                 "Print the built-in default chain and exit; a starting point for your own")
        ->group(kRunGroup);
    app.add_flag("--version", host->version,
                 "Print the host's version and, with --module or the module next to\n"
                 "plexa-host, the module's descriptor, and exit")
        ->group(kRunGroup);
    app.add_option("--module-log", options->moduleLog,
                   "Write the client's console lines to FILE instead of the screen, which\n"
                   "keeps the host's lines (default: on the screen), e.g. --module-log c.log")
        ->type_name("FILE")
        ->group(kOutputGroup);
    app.add_flag("-q,--quiet", options->quiet,
                 "Print only the summary, errors and warnings: no client lines (unless\n"
                 "--module-log), no status line (default: off)")
        ->group(kOutputGroup);
    app.add_flag("--no-progress", raw->noProgress,
                 "No status line (default: kept at the bottom while standard error is a\n"
                 "terminal: rate, p99, answered, refused, elapsed and remaining time)")
        ->group(kOutputGroup);
    AddResultOptions(app, options);
}

// Call it after a successful parse. It stops at the first malformed pair, having already added the
// ones before it, so after false the options are half filled and must not be used.
bool FinishRunOptions(const RawRunOptions& raw, HostOptions* host) {
    RunOptions* options = &host->run;
    for (const auto& text : raw.args) {
        // Pairs are appended in the order typed, and a key given twice stays in the list twice.
        std::string problem = SplitAssignment(text, &options->argOverrides);
        if (!problem.empty()) {
            std::fprintf(stderr, "[plexa-host] error: --arg %s: %s\n", text.c_str(), problem.c_str());
            return false;
        }
    }
    for (const auto& text : raw.answers) {
        std::string problem = SplitAssignment(text, &options->answerOverrides);
        if (!problem.empty()) {
            std::fprintf(stderr, "[plexa-host] error: --answer %s: %s\n", text.c_str(), problem.c_str());
            return false;
        }
    }
    std::string encoding = raw.encoding;
    // The parser accepts any case, so "GBK" has to become "gbk" before the comparisons. The cast
    // to unsigned char is needed because tolower is undefined for negative char values.
    for (char& c : encoding) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // What is neither gbk nor a spelling of utf-8 falls to Auto; after the parser's check that
    // leaves "auto" or the default when the option was not given.
    if (encoding == "gbk")
        host->encoding = Encoding::Gbk;
    else if (encoding == "utf-8" || encoding == "utf8")
        host->encoding = Encoding::Utf8;
    else
        host->encoding = Encoding::Auto;
    // The flag says what to leave out while the run asks what to show, hence the negation. True is
    // still no promise of a status line: the console also wants a terminal and no --quiet.
    options->progress = !raw.noProgress;
    return true;
}

}  // namespace plexa_host
