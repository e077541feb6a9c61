#include "host/nats/cli_commands.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <pugixml.hpp>

#include "host/nats/bridge_checks.h"
#include "host/results/run_summary.h"
#include "host/results/summary_json.h"
#include "host/run/answer_settings.h"
#include "host/run/exit_status.h"

namespace plexa_nats {

struct NatsCommands::Given {
    CLI::Option* nats = nullptr;
    CLI::Option* subject = nullptr;
    CLI::Option* timeout = nullptr;
    CLI::Option* reconnectWait = nullptr;
    CLI::Option* maxReconnects = nullptr;
    CLI::Option* tlsCa = nullptr;
    CLI::Option* tlsCert = nullptr;
    CLI::Option* tlsKey = nullptr;
    CLI::Option* tlsHostname = nullptr;
    CLI::Option* creds = nullptr;
    CLI::Option* buffered = nullptr;
    CLI::Option* pingInterval = nullptr;
    CLI::Option* maxPingsOut = nullptr;
};

NatsCommands::NatsCommands() : given(new Given) {}
NatsCommands::~NatsCommands() { delete given; }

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

bool Given(CLI::Option* option) { return option != nullptr && option->count() > 0; }

bool ReadInt(const pugi::xml_node& node, const char* name, int32_t low, int32_t* out, std::string* error) {
    pugi::xml_attribute attribute = node.attribute(name);
    if (!attribute) return true;
    const char* text = attribute.value();
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE || value < low || value > INT32_MAX) {
        *error = std::string("<bridge ") + name + "=\"" + text + "\">: expected a whole number of at least " +
                 std::to_string(low);
        return false;
    }
    *out = static_cast<int32_t>(value);
    return true;
}

}  // namespace

void AddConnectionOptions(CLI::App& app, ConnectionOptions* options, const char* group) {
    AddConnectionFlags(app, options, group);
}

void AddNatsCommands(CLI::App& app, NatsCommands* commands) {
    // The bridge on the main command.
    const char* group = "NATS bridge (answers from serve processes behind a NATS server)";
    ConnectionFlags flags = AddConnectionFlags(app, &commands->bridge.connection, group);
    NatsCommands::Given* g = commands->given;
    g->nats = flags.nats;
    g->reconnectWait = flags.reconnectWait;
    g->maxReconnects = flags.maxReconnects;
    g->tlsCa = flags.tlsCa;
    g->tlsCert = flags.tlsCert;
    g->tlsKey = flags.tlsKey;
    g->tlsHostname = flags.tlsHostname;
    g->creds = flags.creds;
    g->buffered = flags.buffered;
    g->pingInterval = flags.pingInterval;
    g->maxPingsOut = flags.maxPingsOut;
    g->subject = app.add_option("--subject", commands->bridge.subject,
                                "Subject the requests are published on (default plexa.requests)")
                     ->type_name("SUBJECT")
                     ->group(group);
    g->timeout = app.add_option("--nats-timeout-ms", commands->bridge.timeout_ms,
                                "A request not answered within this time is answered as timed out\n"
                                "(default 5000), e.g. --nats-timeout-ms 2000. Exit status 5: the NATS\n"
                                "server could not be reached at the start, or the connection closed\n"
                                "for good during the run (reconnects used up); the summary is written")
                     ->type_name("MS")
                     ->check(CLI::PositiveNumber)
                     ->group(group);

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
    serve->add_option("--duration", s.duration_s, "Stop after SECONDS (default: at Ctrl-C)")
        ->type_name("SECONDS")
        ->check(CLI::NonNegativeNumber);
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

bool ReadBridgeElement(const pugi::xml_node& chain, NatsCommands* commands, std::string* error) {
    pugi::xml_node node = chain.child("bridge");
    if (!node) return true;
    if (!CheckBridgeAttributes(node, error)) return false;
    commands->bridge_in_chain = true;
    BridgeOptions& b = commands->bridge;
    ConnectionOptions& c = b.connection;
    const NatsCommands::Given* g = commands->given;
    auto text = [&node](const char* name, std::string* out, CLI::Option* given) {
        pugi::xml_attribute attribute = node.attribute(name);
        if (attribute && !Given(given)) *out = attribute.value();
    };
    text("nats", &c.url, g->nats);
    text("subject", &b.subject, g->subject);
    text("tls_ca", &c.tls_ca, g->tlsCa);
    text("tls_cert", &c.tls_cert, g->tlsCert);
    text("tls_key", &c.tls_key, g->tlsKey);
    text("tls_hostname", &c.tls_hostname, g->tlsHostname);
    text("creds", &c.creds, g->creds);
    int32_t value = 0;
    if (!Given(g->timeout)) {
        value = b.timeout_ms;
        if (!ReadInt(node, "timeout_ms", 1, &value, error)) return false;
        b.timeout_ms = value;
    }
    if (!Given(g->reconnectWait)) {
        value = c.reconnect_wait_ms;
        if (!ReadInt(node, "reconnect_wait_ms", 0, &value, error)) return false;
        c.reconnect_wait_ms = value;
    }
    if (!Given(g->maxReconnects)) {
        value = c.max_reconnects;
        if (!ReadInt(node, "max_reconnects", -1, &value, error)) return false;
        c.max_reconnects = value;
    }
    if (!Given(g->pingInterval)) {
        value = c.ping_interval_ms;
        if (!ReadInt(node, "ping_interval_ms", 1, &value, error)) return false;
        c.ping_interval_ms = value;
    }
    if (!Given(g->maxPingsOut)) {
        value = c.max_pings_out;
        if (!ReadInt(node, "max_pings_out", 1, &value, error)) return false;
        c.max_pings_out = value;
    }
    if (!Given(g->buffered)) {
        pugi::xml_attribute buffered = node.attribute("buffered");
        if (buffered) c.send_asap = !buffered.as_bool();
    }
    if (b.subject.empty()) {
        *error = "<bridge>: the subject is empty";
        return false;
    }
    return true;
}

bool BridgeRequested(const NatsCommands& commands) {
    return commands.bridge_always || Given(commands.given->nats) || commands.bridge_in_chain;
}

namespace {

std::string Percentiles(const plexa_host::CLatencyHistogram& h) {
    if (h.Count() == 0) return "no samples";
    return "p50 " + plexa_host::FormatLatency(h.Percentile(0.50)) + ", p99 " +
           plexa_host::FormatLatency(h.Percentile(0.99)) + ", max " + plexa_host::FormatLatency(h.Max());
}

std::string Seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", s);
    return text;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> BridgeSummaryLines(const CNatsBridge& bridge) {
    BridgeStats s = bridge.Stats();
    std::vector<std::pair<std::string, std::string>> out;
    auto line = [&out](const char* label, const std::string& value) { out.emplace_back(label, value); };
    line("NATS server", bridge.DisplayUrl() + " subject " + bridge.Subject());
    line("real answers", std::to_string(s.answered));
    line("timed out", std::to_string(s.timed_out) + " (answered by the bridge, not counted as answers)");
    line("late replies", std::to_string(s.late) + " (after their time-out, released)");
    line("refused, no link", std::to_string(s.refused));
    if (s.refused_by_serve)
        line("refused by serve", std::to_string(s.refused_by_serve) + " (passed on marked as refused)");
    if (s.undeliverable) line("undeliverable", std::to_string(s.undeliverable));
    if (s.malformed) line("malformed replies", std::to_string(s.malformed));
    if (s.no_responders)
        line("no responders", std::to_string(s.no_responders) + " (nobody served the subject)");
    if (s.answered_at_stop)
        line("answered at stop", std::to_string(s.answered_at_stop) + " (after the client stopped)");
    if (s.dropped_at_stop) line("open at stop", std::to_string(s.dropped_at_stop));
    line("reconnects", std::to_string(s.reconnects) + " after " + std::to_string(s.disconnects) +
                           " disconnects, " + Seconds(s.disconnected_s) + " s without a link" +
                           (s.lost ? "; closed for good" : ""));
    for (const ServeHostFigures& h : bridge.Hosts()) {
        std::string value = std::to_string(h.answered) + " answers, " + std::to_string(h.late) + " late";
        if (h.refused) value += ", " + std::to_string(h.refused) + " refused";
        value += "; " + Percentiles(h.round_trips);
        out.emplace_back("serve " + h.name, value);
    }
    return out;
}

std::string FormatBridgeSummary(const CNatsBridge& bridge, const std::string& prefix) {
    std::string out;
    for (const auto& [label, value] : BridgeSummaryLines(bridge)) {
        char text[1024];
        std::snprintf(text, sizeof text, "%s%-18s %s\n", prefix.c_str(), label.c_str(), value.c_str());
        out += text;
    }
    return out;
}

std::string BridgeSummaryJson(const CNatsBridge& bridge) {
    BridgeStats s = bridge.Stats();
    plexa_host::Json hosts = plexa_host::Json::array();
    for (const ServeHostFigures& h : bridge.Hosts()) {
        const plexa_host::CLatencyHistogram& r = h.round_trips;
        const bool any = r.Count() > 0;
        // The buckets too, so that merge computes the percentiles of several runs' serve again.
        plexa_host::Json latency;
        plexa_host::PutLatency(r, &latency);
        hosts.push_back({{"name", h.name},
                         {"answered", h.answered},
                         {"late", h.late},
                         {"refused", h.refused},
                         {"latency_ns",
                          {{"samples", r.Count()},
                           {"p50", any ? r.Percentile(0.50) : 0},
                           {"p99", any ? r.Percentile(0.99) : 0},
                           {"max", r.Max()}}},
                         {"histogram_ns", {{"buckets", std::move(latency["histogram_ns"]["buckets"])}}}});
    }
    plexa_host::Json seconds = plexa_host::Json::array();
    for (const BridgeSecond& b : bridge.PerSecond())
        seconds.push_back({b.answered, b.timed_out, b.refused, b.disconnects, b.reconnects});
    const plexa_host::Json j = {
        {"published", s.published},
        {"answered", s.answered},
        {"registrations", s.registrations},
        {"timed_out", s.timed_out},
        {"late", s.late},
        {"refused", s.refused},
        {"refused_by_serve", s.refused_by_serve},
        {"undeliverable", s.undeliverable},
        {"malformed", s.malformed},
        {"no_responders", s.no_responders},
        {"answered_at_stop", s.answered_at_stop},
        {"open_at_stop", s.dropped_at_stop},
        {"disconnects", s.disconnects},
        {"reconnects", s.reconnects},
        {"disconnected_s", std::round(s.disconnected_s * 1000.0) / 1000.0},
        {"lost", s.lost},
        {"hosts", std::move(hosts)},
        {"per_second_columns", {"answered", "timed_out", "refused", "disconnects", "reconnects"}},
        {"per_second", std::move(seconds)}};
    return j.dump();
}

}  // namespace plexa_nats
