#include "host/nats/agent.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "host/bridge/redact.h"
#include "host/loader/module_loader.h"
#include "host/nats/agent_reports.h"
#include "host/nats/bridge_choice.h"
#include "host/nats/control_link.h"
#include "host/nats/serve.h"
#include "host/results/run_identity.h"
#include "host/results/run_series.h"
#include "host/results/summary_json.h"
#include "host/run/exit_status.h"
#include "host/run/load_run.h"
#include "host/run/run_console.h"
#include "host/run/run_options.h"
#include "host/run/stop_signal.h"
#include "host/text/input_file.h"

namespace plexa_nats {

namespace {

constexpr char kPrefix[] = "[agent] ";
// An order whose start lies further away than this is refused: a clock or
// an order gone wrong, not a plan.
constexpr int64_t kFarthestStartNs = int64_t{120} * 1'000'000'000;
// WaitForOrder's "go on": no exit status has that value.
constexpr int kOrdered = -1;

// A directory only this user may enter, for the chain's copy.
class PrivateDirectory {
public:
    bool Make(const std::string& name, std::string* error) {
        std::error_code ec;
        const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
        if (ec) {
            *error = "no directory for temporary files: " + ec.message();
            return false;
        }
        std::random_device random;
        for (int attempt = 0; attempt < 16; ++attempt) {
            char suffix[32];
            std::snprintf(suffix, sizeof suffix, "%08x%08x", random(), random());
            const std::filesystem::path dir = base / ("plexa-agent-" + name + "-" + suffix);
            // A new directory or none: one that is there already is not ours.
            if (!std::filesystem::create_directory(dir, ec)) continue;
            std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::replace, ec);
            if (ec) {
                std::filesystem::remove(dir, ec);
                *error = "cannot make " + dir.string() + " private";
                return false;
            }
            m_path = dir;
            return true;
        }
        *error = "cannot make a private directory in " + base.string();
        return false;
    }
    ~PrivateDirectory() {
        if (m_path.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    std::string File(const char* name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

bool WriteText(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    return static_cast<bool>(file);
}

// plexa-host's console as it is; the status is always asked for, so that
// each second's record goes to the conductor with it.
class ReportingConsole final : public plexa_host::RunConsole {
public:
    ReportingConsole(plexa_host::RunConsole* inner, AgentReports* reports, std::string name)
        : m_inner(inner), m_reports(reports), m_name(std::move(name)) {}

    void ReadModuleLines(plexa_host::ModuleLineReader* reader) override { m_inner->ReadModuleLines(reader); }
    bool OpenFiles(std::string* error) override { return m_inner->OpenFiles(error); }
    void Open() override { m_inner->Open(); }
    void Close() override { m_inner->Close(); }
    int OwnThreads() const override { return m_inner->OwnThreads(); }
    int WriteError() const override { return m_inner->WriteError(); }
    std::string FileProblem() const override { return m_inner->FileProblem(); }
    bool ShowsStatus() const override { return true; }
    void ShowStatus(const plexa_host::RunStatus& status) override {
        m_status = status;
        if (m_inner->ShowsStatus()) m_inner->ShowStatus(status);
    }
    void ClearStatus() override { m_inner->ClearStatus(); }
    void EndStatus() override { m_inner->EndStatus(); }

    // A second's record, sent with the latest status.
    void Second(const plexa_host::SeriesRecord& record) {
        // The run's tail may join the last record: it is that second again, not one more.
        if (record.startSeconds != m_lastStart) m_timedOutBefore += m_lastTimedOut;
        m_lastStart = record.startSeconds;
        m_lastTimedOut = record.timedOut;
        Progress p;
        p.name = m_name;
        p.elapsed_s = m_status.elapsed;
        p.rate = m_status.rate;
        p.answered = m_status.answered;
        p.refused = m_status.refused;
        p.timed_out = m_timedOutBefore + m_lastTimedOut;
        p.p99 = m_status.p99.empty() ? "-" : m_status.p99;
        p.record = plexa_host::SeriesRecordJson(record);
        m_reports->Progress(std::move(p));
    }

private:
    plexa_host::RunConsole* m_inner;
    AgentReports* m_reports;
    std::string m_name;
    plexa_host::RunStatus m_status;
    double m_lastStart = -1;
    uint64_t m_lastTimedOut = 0;
    uint64_t m_timedOutBefore = 0;
};

// Why an order cannot be run, or empty.
std::string OrderProblem(const TestOrder& order) {
    std::string error;
    if (!CheckShippedChain(order.chain_text, &error)) return error;
    const int64_t away = order.start_unix_ns - UnixNs();
    if (away > kFarthestStartNs || away < -kFarthestStartNs)
        return "the start time lies " + std::to_string(away / 1'000'000'000) +
               " s away on this host's clock; the clocks or the order are wrong";
    return {};
}

// Reads an order and answers it: accepted when it can be run and, within a
// sweep (`sweepId`), belongs to it; true when accepted.
bool AnswerOrder(ControlLink& link, const ControlMessage& message, const std::string& sweepId,
                 TestOrder* order) {
    std::string error;
    OrderAnswer answer;
    if (!Decode(message.data, order, &error)) {
        answer.reason = "the order is not readable: " + error;
    } else if (!sweepId.empty() && order->sweep_id != sweepId) {
        answer.reason = "this agent is running the steps of sweep " + sweepId;
    } else {
        answer.reason = OrderProblem(*order);
    }
    answer.accepted = answer.reason.empty();
    link.Publish(message.reply, Encode(answer));
    link.Flush(2000);
    if (!answer.accepted) std::fprintf(stderr, "%sa test was refused: %s\n", kPrefix, answer.reason.c_str());
    return answer.accepted;
}

void AnswerProbe(ControlLink& link, const ControlMessage& message) {
    ClockProbe probe;
    std::string error;
    if (message.reply.empty() || !Decode(message.data, &probe, &error)) return;
    link.Publish(message.reply, Encode(ClockReading{probe.sequence, UnixNs()}));
}

// Says hello once a second and answers clock probes until an order it can
// run comes (kOrdered), or the exit status to end with.
int WaitForOrder(ControlLink& link, const AgentOptions& options, const Hello& hello, TestOrder* order) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point began = Clock::now();
    Clock::time_point nextHello = began;
    for (;;) {
        if (plexa_host::StopSignal::Requested()) {
            std::fprintf(stderr, "%s%s: stopped while waiting for a test\n", kPrefix,
                         plexa_host::StopSignal::LastName());
            return plexa_host::kExitOk;
        }
        if (link.Lost()) {
            std::fprintf(stderr, "%serror: the connection to the NATS server closed for good\n", kPrefix);
            return plexa_host::kExitSideLost;
        }
        const Clock::time_point now = Clock::now();
        if (options.wait_s > 0 && now - began > std::chrono::duration<double>(options.wait_s)) {
            std::fprintf(stderr, "%serror: no test came within %g s\n", kPrefix, options.wait_s);
            return plexa_host::kExitAgentsMissing;
        }
        if (now >= nextHello) {
            link.Publish(HelloSubject(options.prefix), Encode(hello));
            nextHello = now + std::chrono::seconds(1);
        }
        ControlMessage message;
        if (!link.Next(200, &message)) continue;
        const std::string kind = KindOf(message.data);
        if (kind == "probe") AnswerProbe(link, message);
        if (kind == "order" && !message.reply.empty() && AnswerOrder(link, message, {}, order))
            return kOrdered;
    }
}

// Between the steps of a sweep: answers clock probes, without a hello (the
// agent is its conductor's), until the sweep's next order (kOrdered), its
// Done, the stop, a lost link (kExitSideLost) or `seconds` without either.
int WaitForNextStep(ControlLink& link, const std::string& sweepId, double seconds, TestOrder* order) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::string error;
    while (Clock::now() < end) {
        if (plexa_host::StopSignal::Requested()) return plexa_host::kExitOk;
        if (link.Lost()) {
            std::fprintf(stderr, "%serror: the connection to the NATS server closed for good\n", kPrefix);
            return plexa_host::kExitSideLost;
        }
        ControlMessage message;
        if (!link.Next(200, &message)) continue;
        const std::string kind = KindOf(message.data);
        if (kind == "probe") AnswerProbe(link, message);
        Done done;
        if (kind == "done" && Decode(message.data, &done, &error) && done.sweep_id == sweepId)
            return plexa_host::kExitOk;
        if (kind == "order" && !message.reply.empty() && AnswerOrder(link, message, sweepId, order))
            return kOrdered;
    }
    std::fprintf(stderr, "%sno further step of sweep %s came within %g s; the steps run are kept\n", kPrefix,
                 sweepId.c_str(), seconds);
    return plexa_host::kExitOk;
}

// The kept summary with what it takes to merge it on the conductor's clock
// later: the run, the agent and the clock offset the conductor measured.
// Written beside and then over the run's own file, so that a failure leaves
// that one as it was.
void KeepConductFigures(const std::string& path, const TestOrder& order, const std::string& name,
                        const Started& started, plexa_host::Json summary) {
    summary["conduct"] = {{"run_id", order.run_id},
                          {"agent", name},
                          {"clock_offset_ns", order.clock_offset_ns},
                          {"planned_start_unix_ns", order.start_unix_ns},
                          {"started_unix_ns", started.started_unix_ns}};
    std::string error;
    const std::string fresh = path + ".new";
    std::error_code ec;
    if (plexa_host::WriteJsonFile(summary, fresh, &error)) std::filesystem::rename(fresh, path, ec);
    if (!error.empty() || ec) {
        std::filesystem::remove(fresh, ec);
        std::fprintf(stderr, "%swarning: %s kept without the conductor's clock offset: %s\n", kPrefix,
                     path.c_str(), error.empty() ? ec.message().c_str() : error.c_str());
    }
}

// The run's histogram log in its result, for the conductor's merged log;
// one that would take the result past the bound of an input stays only in
// the results folder, and the result says so.
void AttachHdrLog(const std::string& path, Result* result) {
    std::string error;
    if (!plexa_host::ReadInputFile(path, &result->hdr_log, &error)) {
        result->hdr_log.clear();
        result->hdr_log_problem = "the run wrote no histogram log: " + error;
        return;
    }
    const size_t bytes = Encode(*result).size();
    if (bytes <= plexa_host::kMostInputBytes) return;
    result->hdr_log.clear();
    result->hdr_log_problem = "its histogram log and summary (" + std::to_string(bytes >> 20) +
                              " MiB) are more than a result may hold (" +
                              std::to_string(plexa_host::kMostInputBytes >> 20) +
                              " MiB); the log is kept in " + path;
}

// Runs the order as plexa-host runs a chain with the bridge, from a private
// copy of the chain, and gives its result. The summary and the series are
// kept in the results folder, whatever becomes of the conductor.
Result RunOrder(AgentReports* reports, const AgentOptions& options, const std::string& name,
                const TestOrder& order, plexa_host::RunConsole* console) {
    PrivateDirectory dir;
    Result result;
    result.name = name;
    std::string error;
    if (!dir.Make(name, &error) || !WriteText(dir.File("chain.xml"), order.chain_text)) {
        result.status = plexa_host::kExitRunFault;
        result.reason = error.empty() ? "cannot write the chain's private copy" : error;
        return result;
    }
    plexa_host::RunOptions run;
    run.chainFile = dir.File("chain.xml");
    run.chainName = order.chain_name;
    run.modulePath = options.module_path;
    run.durationSeconds = order.duration_s;
    run.warmupSeconds = order.warmup_s;
    run.argOverrides = order.args;
    run.rate = order.rate;
    for (const auto& [seconds, rate] : order.stages) run.stages.push_back({seconds, rate});
    run.durationGiven = run.stages.empty() || !order.stages_set_length;
    run.jsonFile = KeptResultFile(options.results_folder, order.run_id, name, "json");
    run.csvFile = KeptResultFile(options.results_folder, order.run_id, name, "csv");
    if (order.hdr_log) run.hdrLogFile = KeptResultFile(options.results_folder, order.run_id, name, "hlog");
    Started started;
    started.name = name;
    run.beforeStart = [&]() {
        // The shared start, on this host's clock; a stop request cuts the wait short.
        for (;;) {
            const int64_t left = order.start_unix_ns - UnixNs();
            if (left <= 0 || plexa_host::StopSignal::Requested()) break;
            // Asleep until a few milliseconds before, then watching the clock.
            if (left > 5'000'000) {
                plexa_host::StopSignal::WaitFor(
                    static_cast<int>(std::min<int64_t>(left / 1'000'000 - 4, 200)));
            } else {
                std::this_thread::yield();
            }
        }
        started.started_unix_ns = UnixNs();
        started.late_ns = started.started_unix_ns - order.start_unix_ns;
        reports->Start(started);
    };
    BridgeChoice bridge;
    bridge.bridge.connection = options.connection;
    bridge.bridge_always = true;
    ReportingConsole reporting(console, reports, name);
    run.eachSecond = [&reporting](const plexa_host::SeriesRecord& record) { reporting.Second(record); };
    HoldClientLibrary(true);
    const OtherBridge& other = options.other_bridge;
    result.status = plexa_host::RunLoadTest(
        run, &reporting,
        other.make ? other.make() : BridgeSideMaker(&bridge, plexa_host::MakeLocalAnsweringSide));
    HoldClientLibrary(false);
    if (bridge.connect_failed || (other.connect_failed && other.connect_failed()))
        result.status = plexa_host::kExitSideLost;
    plexa_host::Json summary;
    if (plexa_host::ReadJsonFile(run.jsonFile, &summary, &error)) {
        KeepConductFigures(run.jsonFile, order, name, started, summary);
        std::fprintf(stderr, "%sresults kept in %s\n", kPrefix, run.jsonFile.c_str());
        result.summary = std::move(summary);
    } else {
        result.reason = "the run wrote no summary (exit status " + std::to_string(result.status) + ")";
    }
    if (result.reason.empty() && result.status != plexa_host::kExitOk)
        result.reason = "exit status " + std::to_string(result.status);
    if (order.hdr_log) AttachHdrLog(run.hdrLogFile, &result);
    return result;
}

}  // namespace

int RunAgent(const AgentOptions& options, plexa_host::RunConsole* console) {
    const std::string name = options.name.empty() ? PlainToken(DefaultServeName()) : options.name;
    if (!IsPlainToken(name)) {
        std::fprintf(stderr, "%s--name \"%s\": use 1 to 64 letters, digits, '-' and '_'\n", kPrefix,
                     options.name.c_str());
        return plexa_host::kExitUsage;
    }
    std::string folderError;
    if (!PrepareResultsFolder(options.results_folder, &folderError)) {
        std::fprintf(stderr, "%serror: --results %s: %s\n", kPrefix, options.results_folder.c_str(),
                     folderError.c_str());
        return plexa_host::kExitUsage;
    }
    Hello hello;
    hello.name = name;
    hello.protocol = kConductProtocol;
    {
        std::random_device random;
        char instance[24];
        std::snprintf(instance, sizeof instance, "%08x%08x", random(), random());
        hello.instance = instance;
    }
    hello.host = plexa_host::HostName();
    {
        // The identity the conductor checks; the run loads the module again for itself.
        plexa_host::NorvClientModule module;
        std::string error;
        const std::string path =
            options.module_path.empty() ? plexa_host::DefaultModulePath() : options.module_path;
        if (!module.Load(path, &error)) {
            std::fprintf(stderr, "%serror: %s\n", kPrefix, error.c_str());
            return plexa_host::kExitModule;
        }
        hello.module_service = module.ServiceId();
        hello.module_version = module.Version();
        hello.module_built = module.BuildDate();
    }

    ControlLink link;
    ConnectionOptions control = options.connection;
    control.name = "plexa-host agent " + name;
    std::string error;
    plexa_host::StopSignal::BlockForNewThreads();
    bool open = link.Open(control, &error) &&
                link.Subscribe(AgentSubject(options.prefix, name, hello.instance), &error);
    plexa_host::StopSignal::UnblockHere();
    if (!open) {
        std::fprintf(stderr, "%serror: %s\n", kPrefix, error.c_str());
        return plexa_host::kExitSideLost;
    }
    std::fprintf(stderr, "%s%s waiting for a test on %s (%s version %d)\n", kPrefix, name.c_str(),
                 RedactCredentials(EffectiveUrl(options.connection.url)).c_str(),
                 hello.module_service.c_str(), hello.module_version);

    TestOrder order;
    int waited = WaitForOrder(link, options, hello, &order);
    if (waited != kOrdered) return waited;
    int status = plexa_host::kExitOk;
    for (;;) {
        AgentReports reports(&link, order.report_subject, order.run_id);
        const Result result = RunOrder(&reports, options, name, order, console);
        reports.Result(result);
        reports.Hold(order.hold_s);
        if (order.sweep_id.empty()) {
            status = result.status;
            break;
        }
        // A step that measured nothing is a rate the sweep judges, not a fault; the first fault stays.
        if (status == plexa_host::kExitOk && result.status != plexa_host::kExitNothingMeasured)
            status = result.status;
        const std::string sweep = order.sweep_id;
        waited = WaitForNextStep(link, sweep, order.next_wait_s, &order);
        if (waited == kOrdered) continue;
        if (status == plexa_host::kExitOk) status = waited;
        break;
    }
    link.Close();
    CloseClientLibrary();
    return status;
}

}  // namespace plexa_nats
