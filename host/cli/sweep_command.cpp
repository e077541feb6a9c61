#include "host/cli/sweep_command.h"

#include <CLI/CLI.hpp>
#include <cstdio>

#include "host/cli/option_texts.h"
#include "host/cli/unit_options.h"

namespace plexa_host {

namespace {

bool Split(const std::vector<std::string>& texts, const char* option, Assignments* into) {
    for (const std::string& text : texts) {
        const size_t equals = text.find('=');
        if (equals == 0 || equals == std::string::npos) {
            std::fprintf(stderr, "[plexa-host] error: %s %s: expected KEY=VALUE\n", option, text.c_str());
            return false;
        }
        into->emplace_back(text.substr(0, equals), text.substr(equals + 1));
    }
    return true;
}

}  // namespace

CLI::App* AddSweepCommand(CLI::App& app, SweepCommand* command) {
    SweepOptions& o = command->options;
    CLI::App* sweep = app.add_subcommand(
        "sweep",
        "Find the knee: run CHAIN.xml at rising target rates, each step after a warm-up of its own,\n"
        "until a rate is not held or its p99 from the intended start lies above --max-p99; then\n"
        "narrow down between the last good and the first bad rate, and report the highest rate\n"
        "held within the bound with the table of every step.");
    sweep->add_option("CHAIN.xml", o.run.chainFile, "Chain file (default: the built-in asynchronous chain)")
        ->type_name("")
        ->check(CLI::ExistingFile);
    std::vector<CLI::Option*> fromTo;
    AddSweepPlanOptions(*sweep, &o.plan, &o.stepSeconds, nullptr, &fromTo);
    for (CLI::Option* option : fromTo) option->required();
    sweep
        ->add_option("--max-p99", o.plan.boundP99Seconds,
                     "The latency bound: a step whose p99 from the intended start is above it, or\n"
                     "that did not hold its rate, is past the knee, e.g. 5ms")
        ->type_name("DURATION")
        ->required()
        ->transform(LatencyValue());
    sweep
        ->add_option("--warmup", o.warmupSeconds,
                     "Each step's warm-up, left out of its figures (default 1 s)")
        ->type_name("DURATION")
        ->transform(SecondsValue(true));
    sweep
        ->add_option("--json", o.jsonFile,
                     "Write the steps and the knee as JSON to FILE (- for standard output)")
        ->type_name("FILE");
    sweep->add_option("-m,--module", o.run.modulePath, ModuleHelp())->type_name("FILE");
    sweep
        ->add_option("--arg", command->args, "Set an attribute of the client's <args>, as plexa-host's --arg")
        ->type_name("KEY=VALUE")
        ->allow_extra_args(false);
    sweep
        ->add_option("--answer", command->answers,
                     "Set a setting of the answering service, as plexa-host's --answer")
        ->type_name("KEY=VALUE")
        ->allow_extra_args(false);
    // The answering side's options are plexa-host's own (--nats URL, --subject, --amqp ...).
    sweep->fallthrough();
    sweep->footer(
        "\nThe bridge's options of plexa-host (--nats, --subject, --amqp, --target, ...; see\n"
        "plexa-host --help) run every step through the bridge, as a run with them does; the\n"
        "chain's <bridge> too.\n"
        "\nExamples:\n"
        "  plexa-host sweep examples/async.xml --from 50k --to 1M --max-p99 5ms --json knee.json\n"
        "  plexa-host sweep examples/async.xml --nats nats://10.0.0.5:4222 --from 20k --to 400k "
        "--max-p99 20ms\n"
        "\nExit status: 0 the knee was found; 6 no rate tried was within the bound; 2, 3, 4 or 5\n"
        "a step's own (see plexa-host --help), the sweep stopping there.\n");
    return sweep;
}

void AddSweepPlanOptions(CLI::App& app, SweepPlan* plan, double* stepSeconds, const char* group,
                         std::vector<CLI::Option*>* fromTo) {
    // Without a group of their own they stand among the command's options.
    auto grouped = [group](CLI::Option* option) { return group != nullptr ? option->group(group) : option; };
    fromTo->push_back(grouped(
        app.add_option("--from", plan->fromPerSecond, "The first rate, requests a second in all, e.g. 10k")
            ->type_name("N")
            ->transform(RateValue(false))));
    fromTo->push_back(
        grouped(app.add_option("--to", plan->toPerSecond, "The highest rate the steps rise to, e.g. 1M")
                    ->type_name("N")
                    ->transform(RateValue(false))));
    grouped(app.add_option("--step", plan->stepPerSecond,
                           "Between the rising rates (default: a seventh of the range), e.g. 50k")
                ->type_name("N")
                ->transform(RateValue(false)));
    grouped(app.add_option("--step-duration", *stepSeconds, "Each step's measured time (default 2 s)")
                ->type_name("DURATION")
                ->transform(SecondsValue(false)));
    grouped(app.add_option("--narrow", plan->narrowings,
                           "How often the gap between the last good and the first bad rate is halved\n"
                           "at most (default 4; it stops once the gap is within 1 %)")
                ->type_name("N")
                ->check(CLI::Range(0, 20)));
}

bool SweepTakesOnlySideOptions(const CLI::App& app, size_t runOptionCount) {
    const std::vector<const CLI::Option*> options = app.get_options();
    for (size_t i = 0; i < options.size() && i < runOptionCount; ++i) {
        if (options[i]->count() == 0) continue;
        const std::string name = options[i]->get_name();
        std::fprintf(
            stderr,
            "[plexa-host] error: sweep: %s is not one of sweep's options (plexa-host sweep --help lists "
            "them)\n",
            name.empty() ? "an argument" : name.c_str());
        return false;
    }
    return true;
}

bool FinishSweepCommand(SweepCommand* command) {
    return Split(command->args, "--arg", &command->options.run.argOverrides) &&
           Split(command->answers, "--answer", &command->options.run.answerOverrides);
}

}  // namespace plexa_host
