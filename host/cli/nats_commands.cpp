#include "host/cli/nats_commands.h"

#include <CLI/CLI.hpp>
#include <climits>
#include <cstdio>
#include <map>

#include "host/bridge/serve_name.h"
#include "host/cli/result_options.h"
#include "host/cli/sweep_command.h"
#include "host/cli/unit_options.h"
#include "host/run/answer_settings.h"
#include "host/run/exit_status.h"

namespace plexa_nats {

namespace {

constexpr char kUrlHelp[] =
    "NATS server URL, or a comma-separated list; credentials may be given as\n"
    "nats://user:password@host:port and are never printed. Without a value the\n"
    "URL comes from PLEXA_NATS_URL (keeps it off the process list)";

// Connection options shared by the main command (bridge) and serve.
struct ConnectionFlags {
    CLI::Option* nats;
    CLI::Option* reconnectWait;
    CLI::Option* maxReconnects;
    CLI::Option* tlsCa;
    CLI::Option* tlsCert;
    CLI::Option* tlsKey;
    CLI::Option* tlsHostname;
    CLI::Option* creds;
    CLI::Option* buffered;
    CLI::Option* pingInterval;
    CLI::Option* maxPingsOut;
};

ConnectionFlags AddConnectionFlags(CLI::App& app, ConnectionOptions* c, const char* group) {
    ConnectionFlags f{};
    f.nats = app.add_option("--nats", c->url, kUrlHelp)->expected(0, 1)->type_name("URL")->group(group);
    f.reconnectWait =
        app.add_option("--nats-reconnect-wait-ms", c->reconnect_wait_ms,
                       "Wait between reconnect attempts (default 500), e.g. --nats-reconnect-wait-ms 200")
            ->type_name("MS")
            ->check(CLI::NonNegativeNumber)
            ->group(group);
    f.maxReconnects = app.add_option("--nats-max-reconnects", c->max_reconnects,
                                     "Reconnect attempts after the connection is lost, -1 for ever,\n"
                                     "0 none (default 60), e.g. --nats-max-reconnects -1")
                          ->type_name("N")
                          ->check(CLI::Range(-1, INT32_MAX))
                          ->group(group);
    f.tlsCa = app.add_option("--tls-ca", c->tls_ca,
                             "Trusted CA certificates (PEM) for a TLS connection (default: the system's)")
                  ->type_name("FILE")
                  ->check(CLI::ExistingFile)
                  ->group(group);
    f.tlsCert = app.add_option("--tls-cert", c->tls_cert,
                               "Client certificate chain (PEM), with --tls-key (default: none)")
                    ->type_name("FILE")
                    ->check(CLI::ExistingFile)
                    ->group(group);
    f.tlsKey =
        app.add_option("--tls-key", c->tls_key, "Client private key (PEM), with --tls-cert (default: none)")
            ->type_name("FILE")
            ->check(CLI::ExistingFile)
            ->group(group);
    f.tlsHostname = app.add_option("--tls-hostname", c->tls_hostname,
                                   "Host name the server's certificate must name (default: the URL's)")
                        ->type_name("NAME")
                        ->group(group);
    f.creds = app.add_option("--creds", c->creds, "User credentials file (JWT and NKey seed; default: none)")
                  ->type_name("FILE")
                  ->check(CLI::ExistingFile)
                  ->group(group);
    app.add_flag("--tls", c->tls, "Use TLS with the system's trusted certificates (default: off)")
        ->group(group);
    f.pingInterval = app.add_option("--nats-ping-interval-ms", c->ping_interval_ms,
                                    "How often the link to the server is checked (default 2000); a dead\n"
                                    "link is found after about interval x (max pings out + 1)")
                         ->type_name("MS")
                         ->check(CLI::Range(1, INT32_MAX))
                         ->group(group);
    f.maxPingsOut = app.add_option("--nats-max-pings-out", c->max_pings_out,
                                   "Checks left unanswered before the link counts as lost and the\n"
                                   "reconnects begin (default 2)")
                        ->type_name("N")
                        ->check(CLI::Range(1, INT32_MAX))
                        ->group(group);
    // Buffered is the default: the client library writes the publishes
    // gathered so far from a thread of its own as soon as it is woken, so
    // a lone request still goes out at once and a full window goes out in
    // few writes.
    f.buffered = app.add_flag_callback(
                        "--nats-buffered", [c] { c->send_asap = false; },
                        "Gather publishes and write them together from the client library's\n"
                        "flusher (the default)")
                     ->group(group);
    app.add_flag_callback(
           "--nats-send-at-once", [c] { c->send_asap = true; },
           "Write every publish on the publishing thread itself, one write each\n"
           "(default: off, publishes are gathered)")
        ->excludes(f.buffered)
        ->group(group);
    return f;
}

}  // namespace

void AddConnectionOptions(CLI::App& app, ConnectionOptions* options, const char* group) {
    AddConnectionFlags(app, options, group);
}

void AddNatsCommands(CLI::App& app, NatsCommands* commands) {
    // The bridge on the main command.
    const char* group = "NATS bridge (answers from serve processes behind a NATS server)";
    ConnectionFlags flags = AddConnectionFlags(app, &commands->bridge.connection, group);
    CLI::Option* subject = app.add_option("--subject", commands->bridge.subject,
                                          "Subject the requests are published on (default plexa.requests)")
                               ->type_name("SUBJECT")
                               ->group(group);
    CLI::Option* timeout =
        app.add_option("--nats-timeout-ms", commands->bridge.timeout_ms,
                       "A request not answered within this time is answered as timed out\n"
                       "(default 1000), e.g. --nats-timeout-ms 2000. Exit status 5: the NATS\n"
                       "server could not be reached at the start, or the connection closed\n"
                       "for good during the run (reconnects used up); the summary is written")
            ->type_name("MS")
            ->check(CLI::PositiveNumber)
            ->group(group);

    CLI::Option* registrationWait =
        app.add_option("--nats-registration-wait-ms", commands->bridge.registration_wait_ms,
                       "The client's registration is sent again until a serve answers it or\n"
                       "this long has passed (default 10000); then the run ends with status 5,\n"
                       "\"no serve answered the registration on SUBJECT within N s\"; 0 sends it once")
            ->type_name("MS")
            ->check(CLI::NonNegativeNumber)
            ->group(group);
    // The chain's <bridge> attribute each option stands for.
    const std::map<std::string, CLI::Option*> byAttribute = {{"nats", flags.nats},
                                                             {"subject", subject},
                                                             {"timeout_ms", timeout},
                                                             {"registration_wait_ms", registrationWait},
                                                             {"reconnect_wait_ms", flags.reconnectWait},
                                                             {"max_reconnects", flags.maxReconnects},
                                                             {"tls_ca", flags.tlsCa},
                                                             {"tls_cert", flags.tlsCert},
                                                             {"tls_key", flags.tlsKey},
                                                             {"tls_hostname", flags.tlsHostname},
                                                             {"creds", flags.creds},
                                                             {"buffered", flags.buffered},
                                                             {"ping_interval_ms", flags.pingInterval},
                                                             {"max_pings_out", flags.maxPingsOut}};
    commands->given_on_command_line = [byAttribute](const char* name) {
        auto found = byAttribute.find(name);
        return found != byAttribute.end() && found->second->count() > 0;
    };

    // serve
    ServeOptions& s = commands->serve_options;
    CLI::App* serve = app.add_subcommand(
        "serve",
        "Answer load-test requests arriving over NATS, as the in-process answering service does:\n"
        "the registration is answered, every other request echoed. Run any number of them, on any\n"
        "hosts: a queue group shares the requests among them. Ctrl-C stops and prints what was served.");
    s.connection.retry_on_failed_connect = false;
    AddConnectionFlags(*serve, &s.connection, "Connection");
    serve->add_option("--subject", s.subject, "Subject to answer (default plexa.requests)")
        ->type_name("SUBJECT");
    serve
        ->add_option("--queue", s.queue,
                     "Queue group shared with the other serve processes (default plexa-serve;\n"
                     "an empty value answers every request in every process)")
        ->type_name("NAME");
    serve->add_option("--workers", s.workers, "Subscriptions, each on a thread of its own (default 1)")
        ->type_name("N")
        ->check(CLI::Range(1, 256));
    serve->add_option("--json", s.json_file, "Also write the summary as JSON to FILE (default: none)")
        ->type_name("FILE");
    serve->add_option("--duration", s.duration_s, "Stop after DURATION, e.g. 30s or 2m (default: at Ctrl-C)")
        ->type_name("DURATION")
        ->transform(plexa_host::SecondsValue(true));
    serve
        ->add_option("--name", s.name,
                     "The name every answer carries back, so that the generators break their\n"
                     "figures down by serve (default: host name and process id)")
        ->type_name("NAME");
    serve
        ->add_option("--max-pending", s.max_pending,
                     "Requests waiting above which further ones are answered as refused at once,\n"
                     "so that a slow serve holds no more (default 0: no limit)")
        ->type_name("N")
        ->check(CLI::NonNegativeNumber);
    serve
        ->add_option("--answer", commands->serve_answer,
                     "Processing time and counted faults as for the in-process answering service,\n"
                     "e.g. --answer processing_ms=2 --answer drop_every=100 (keys: processing_ms,\n"
                     "seed, refuse_every, drop_every, duplicate_every, delay_every, delay_ms,\n"
                     "misaddress_every, misaddress_index, answer_registration, refuse_registration)")
        ->type_name("KEY=VALUE");
    serve->footer(
        "\nExamples:\n"
        "  plexa-host serve --nats nats://10.0.0.5:4222 --subject plexa.requests\n"
        "  PLEXA_NATS_URL=nats://user:secret@10.0.0.5:4222 plexa-host serve --nats --workers 4 --json "
        "serve.json\n"
        "\nExit status: 0 stopped as asked; 2 a wrong command line; 3 no connection or\n"
        "subscription at the start; 4 the JSON summary could not be written; 5 the connection\n"
        "closed for good (reconnects used up), the summary written.\n");
    commands->serve = serve;
}

bool RunChosenCommand(const NatsCommands& commands, int* exitStatus) {
    if (commands.serve != nullptr && commands.serve->parsed()) {
        ServeOptions options = commands.serve_options;
        options.notices = stderr;
        plexa_host::Assignments assignments;
        for (const std::string& text : commands.serve_answer) {
            const size_t equals = text.find('=');
            if (equals == std::string::npos || equals == 0) {
                std::fprintf(stderr, "[serve] --answer \"%s\": expected KEY=VALUE\n", text.c_str());
                *exitStatus = plexa_host::kExitUsage;
                return true;
            }
            const std::string key = text.substr(0, equals);
            if (key == "workers" || key == "name") {
                std::fprintf(stderr, "[serve] --answer %s: use serve's --%s\n", key.c_str(), key.c_str());
                *exitStatus = plexa_host::kExitUsage;
                return true;
            }
            assignments.emplace_back(key, text.substr(equals + 1));
        }
        if (ServeNameToken(options.name) != options.name) {
            std::fprintf(stderr,
                         "[serve] --name \"%s\" may not hold '.', '*', '>', blanks or control characters\n",
                         options.name.c_str());
            *exitStatus = plexa_host::kExitUsage;
            return true;
        }
        plexa_host::AnswerSettings settings;
        std::string error;
        if (!plexa_host::ReadAnswerSettings(assignments, &settings, &error)) {
            std::fprintf(stderr, "[serve] %s\n", error.c_str());
            *exitStatus = plexa_host::kExitUsage;
            return true;
        }
        options.answer = settings.options;
        *exitStatus = RunServe(options);
        return true;
    }
    return false;
}

void AddAgentCommand(CLI::App& app, AgentCommand* command) {
    AgentOptions& o = command->options;
    CLI::App* agent = app.add_subcommand(
        "agent",
        "Wait for a test from `plexa-host conduct`, run it here with this host's module and the NATS\n"
        "bridge, and send the conductor the progress and the summary. One test (or the steps of one\n"
        "sweep), then the agent ends with the run's exit status.");
    o.connection.retry_on_failed_connect = false;
    AddConnectionOptions(*agent, &o.connection, "Connection");
    agent
        ->add_option("--name", o.name,
                     "The agent's name in the conductor's report and file names: letters, digits,\n"
                     "'-' and '_' (default: host name and process id)")
        ->type_name("NAME");
    agent
        ->add_option("--module", o.module_path,
                     "The client module to load (default: the one next to plexa-host); a test\n"
                     "never names another")
        ->type_name("FILE");
    agent
        ->add_option("--conduct-subject", o.prefix,
                     "Subject prefix shared with the conductor (default plexa.conduct)")
        ->type_name("PREFIX");
    agent
        ->add_option("--results", o.results_folder,
                     "Folder where each run's summary and series are kept, as RUN.AGENT.json and\n"
                     "RUN.AGENT.csv, whatever becomes of the conductor (default plexa-results,\n"
                     "under the current folder; made when missing)")
        ->type_name("DIR");
    agent
        ->add_option("--wait", o.wait_s,
                     "Give up when no test came within DURATION (default: wait until Ctrl-C)")
        ->type_name("DURATION")
        ->transform(plexa_host::SecondsValue(true));
    agent->footer(
        "\nExample:\n"
        "  PLEXA_NATS_URL=nats://user:secret@10.0.0.5:4222 plexa-host agent --nats --name gen1\n"
        "\nExit status: the run's (see plexa-host --help); 0 also when stopped while waiting; 2 a wrong\n"
        "command line or a --results folder that cannot be made; 3 the module cannot be loaded; 5 no\n"
        "connection to the NATS server; 8 no test came within --wait.\n");
    command->app = agent;
}

void AddConductCommand(CLI::App& app, ConductCommand* command) {
    ConductOptions& o = command->options;
    CLI::App* conduct = app.add_subcommand(
        "conduct",
        "Run CHAIN.xml on several generator hosts at once: wait for N `plexa-host agent`s, send them\n"
        "the chain with a common start time, show their combined progress, merge their summaries;\n"
        "with --sweep, find the knee over all of them.");
    o.connection.retry_on_failed_connect = false;
    AddConnectionOptions(*conduct, &o.connection, "Connection");
    CLI::Option* chain =
        conduct->add_option("chain", o.chain_file, "The chain file every agent runs")->type_name("CHAIN.xml");
    CLI::Option* agents = conduct->add_option("--agents", o.agents, "How many agents run the test (required)")
                              ->type_name("N")
                              ->check(CLI::Range(1, 1000));
    conduct
        ->add_option("--collect", o.collect_run,
                     "Run no test: merge the summaries the agents kept of run RUN (RUN.AGENT.json in\n"
                     "--results) into --json (default: RESULTS/RUN.json), e.g. after the conductor died")
        ->type_name("RUN")
        ->excludes(chain)
        ->excludes(agents);
    conduct
        ->add_option("--results", o.results_folder,
                     "With --collect: the folder holding the agents' kept files (default plexa-results)")
        ->type_name("DIR");
    conduct
        ->add_option("--duration", o.duration_s,
                     "How long each agent runs (default 10 s; with --stages: their length)")
        ->type_name("DURATION")
        ->transform(plexa_host::SecondsValue(false))
        ->each([&o](const std::string&) { o.duration_given = true; });
    // The run's own options, with the same meaning: rates are totals over the agents, the
    // thresholds hold the merged figures.
    plexa_host::AddResultOptions(*conduct, &o.run);
    const char* sweepGroup = "Sweep (the knee over all agents, as plexa-host sweep)";
    conduct
        ->add_flag("--sweep", o.sweep,
                   "Find the knee: steps of rising total rate (--from, --step, --to), each a run of\n"
                   "--warmup (default 1 s) and --step-duration on every agent, judged on the merged\n"
                   "figures against --max-p99; then narrowed as plexa-host sweep does. --json and\n"
                   "--report write the sweep's steps and knee")
        ->group(sweepGroup);
    std::vector<CLI::Option*> fromTo;
    plexa_host::AddSweepPlanOptions(*conduct, &o.plan, &o.step_seconds, sweepGroup, &fromTo);
    conduct->add_option("--arg", o.args, "Override of the client's <args>, as plexa-host's --arg")
        ->type_name("KEY=VALUE");
    conduct
        ->add_option("--json", o.json_file,
                     "Write the merged summary to FILE and each agent's as FILE's name with .AGENT.json")
        ->type_name("FILE");
    conduct
        ->add_option("--module", o.module_path,
                     "The module whose version every agent must drive (default: the one next to plexa-host)")
        ->type_name("FILE");
    conduct
        ->add_option("--agents-timeout", o.agents_timeout_s, "How long to wait for the agents (default 30 s)")
        ->type_name("DURATION")
        ->transform(plexa_host::SecondsValue(false));
    conduct
        ->add_option("--start-delay", o.start_delay_s,
                     "From sending the test to the common start (default 2 s)")
        ->type_name("DURATION")
        ->transform(plexa_host::SecondsValue(false))
        ->check(CLI::Range(0.1, 60.0));
    conduct
        ->add_option("--silence", o.silence_s,
                     "An agent that says nothing this long during the run counts as gone (default 3 s)")
        ->type_name("DURATION")
        ->transform(plexa_host::SecondsValue(false))
        ->check(CLI::Range(1.5, 600.0));
    conduct
        ->add_option("--result-wait", o.result_wait_s,
                     "After the end, how long an agent's summary may take to come (default 20)")
        ->type_name("SECONDS")
        ->check(CLI::Range(0.5, 3600.0));
    conduct
        ->add_option("--link-wait", o.link_wait_s,
                     "While this conductor's own connection to the server is down, how long past\n"
                     "--silence it waits for it before it gives up with status 5 (default 30); the\n"
                     "agents are not blamed meanwhile, and are asked for what was missed after")
        ->type_name("SECONDS")
        ->check(CLI::Range(0.0, 3600.0));
    conduct
        ->add_option("--conduct-subject", o.prefix,
                     "Subject prefix shared with the agents (default plexa.conduct)")
        ->type_name("PREFIX");
    conduct->footer(
        "\nExamples:\n"
        "  plexa-host conduct examples/async.xml --nats nats://10.0.0.5:4222 --agents 2 --duration 30 "
        "--json run.json\n"
        "  plexa-host conduct --collect 5f3a9c0e12ab44d7 --results plexa-results --json run.json\n"
        "  plexa-host conduct examples/async.xml --nats --agents 2 --sweep --from 100k --to 1M "
        "--max-p99 5ms --json knee.json\n"
        "\nRates (--rate, --stages) are totals, split over the agents by their senders; the\n"
        "thresholds hold the merged figures.\n"
        "\nExit status: 0 every agent finished with status 0 and the merged figures met every\n"
        "threshold (--sweep: a knee was found; 6 none); 2 a wrong command line or chain (with --collect: no "
        "kept file of that run); 3 the\n"
        "module cannot be loaded; 4 a summary not written or the summaries not mergeable (each\n"
        "agent's own still written); 5 no connection to the NATS server, or it closed for good or\n"
        "stayed away past --silence and --link-wait (what came is merged); 6 the merged figures missed\n"
        "a threshold; 8 an agent did not finish (failed, refused, vanished, or too few came), the\n"
        "others' summaries merged and written.\n");
    command->app = conduct;
}

}  // namespace plexa_nats
