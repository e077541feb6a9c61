#include "host/nats/conduct.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "host/bridge/bridge_checks.h"
#include "host/bridge/redact.h"
#include "host/loader/module_loader.h"
#include "host/nats/conduct_progress.h"
#include "host/nats/control_link.h"
#include "host/results/figure_format.h"
#include "host/results/json_reader.h"
#include "host/results/output_paths.h"
#include "host/results/result_writers.h"
#include "host/results/run_identity.h"
#include "host/results/run_report.h"
#include "host/results/summary_json.h"
#include "host/results/summary_merge.h"
#include "host/results/thresholds.h"
#include "host/run/chain_file.h"
#include "host/run/exit_status.h"
#include "host/run/run_options.h"
#include "host/run/stop_signal.h"
#include "host/text/console_lines.h"
#include "host/text/input_file.h"

namespace plexa_nats {

namespace {

using plexa_host::Json;
using Clock = std::chrono::steady_clock;

constexpr char kPrefix[] = "[conduct] ";
constexpr int kClockProbes = 5;
constexpr int kRequestMs = 2000;
// An agent whose clock lies further from ours than this is left out: its
// runs would not overlap ours in time, and merge refuses such runs.
constexpr int64_t kMostClockOffsetNs = int64_t{24} * 3600 * 1'000'000'000;

// A line for people, wrapped within the console's width, each part of it marked as the conductor's.
// Why an agent was left out or given up stays one line, as an error does, to be found whole.
__attribute__((format(printf, 2, 3))) void Say(std::FILE* stream, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fputs(plexa_host::WrapLines(kPrefix, std::string(kPrefix) + "  ", text).c_str(), stream);
}

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A peer's text as one line of ours: control characters blanked, cut short.
std::string OneLine(const std::string& text, size_t most = 300) {
    std::string line = text.substr(0, most);
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return line.size() < text.size() ? line + "..." : line;
}

// "31.7 years ahead", "2.5 days behind".
std::string ClockDistance(int64_t offsetNs) {
    const double seconds = std::fabs(static_cast<double>(offsetNs)) / 1e9;
    char text[64];
    if (seconds >= 365.25 * 86400)
        std::snprintf(text, sizeof text, "%.1f years", seconds / (365.25 * 86400));
    else
        std::snprintf(text, sizeof text, "%.1f days", seconds / 86400);
    return std::string(text) + (offsetNs > 0 ? " ahead of" : " behind");
}

std::string Ms(int64_t ns, bool sign = false) {
    char text[32];
    std::snprintf(text, sizeof text, sign ? "%+.3f ms" : "%.3f ms", static_cast<double>(ns) / 1e6);
    return text;
}

// One agent, as the conductor knows it.
struct Agent {
    Hello hello;
    std::string subject;
    int64_t round_trip_ns = 0;
    int64_t offset_ns = 0;  // its clock minus ours
    bool ordered = false;   // it took the order
    bool started = false;
    Started start;
    Progress last;
    bool heard_progress = false;
    Clock::time_point last_heard;
    ResultAssembly parts;
    bool done = false;      // a result came, or it is given up
    bool finished = false;  // a result with a summary came
    Result result;
    std::string problem;  // why it did not finish
};

// Round trip and offset from the probe with the shortest round trip: its
// reading lies closest to the middle of the exchange. false with why the
// agent is left out in *error.
bool CompareClocks(ControlLink* link, Agent* agent, std::string* error) {
    int64_t best = -1;
    for (int i = 0; i < kClockProbes; ++i) {
        std::string reply, problem;
        const int64_t sent = UnixNs();
        if (!link->Request(agent->subject, Encode(ClockProbe{static_cast<uint64_t>(i)}), kRequestMs, &reply,
                           &problem)) {
            *error = "its clock was not read: " + problem;
            return false;
        }
        const int64_t back = UnixNs();
        ClockReading reading;
        if (!Decode(reply, &reading, &problem)) {
            *error = "its clock reading is refused: " + problem;
            return false;
        }
        if (reading.sequence != static_cast<uint64_t>(i)) continue;
        // Both readings lie within 0 to kLatestUnixNs: their difference holds.
        const int64_t trip = back - sent;
        const int64_t offset = reading.agent_unix_ns - (sent + trip / 2);
        if (offset > kMostClockOffsetNs || offset < -kMostClockOffsetNs) {
            *error = "its clock reads " + ClockDistance(offset) +
                     " this conductor's (more than a day apart); set the agent's clock";
            return false;
        }
        if (best < 0 || trip < best) {
            best = trip;
            agent->round_trip_ns = trip;
            agent->offset_ns = offset;
        }
    }
    if (best < 0) *error = "its clock was not read: no clock probe was answered in order";
    return best >= 0;
}

std::string RunId() {
    std::random_device random;
    char text[40];
    std::snprintf(text, sizeof text, "%08x%08x", random(), random());
    return text;
}

// "merged.json" -> "merged.NAME.json"; without ".json" the name is appended.
std::string AgentFile(const std::string& merged, const std::string& name) {
    const std::string end = ".json";
    if (merged.size() > end.size() && merged.compare(merged.size() - end.size(), end.size(), end) == 0)
        return merged.substr(0, merged.size() - end.size()) + "." + name + end;
    return merged + "." + name + end;
}

class Conductor {
public:
    explicit Conductor(const ConductOptions& options) : m_o(options) {}

    int Run() {
        int status = Prepare();
        if (status != plexa_host::kExitOk) return status;
        if (!Gather()) {
            Finish();
            return plexa_host::kExitAgentsMissing;
        }
        Order();
        Watch();
        return Finish();
    }

private:
    // The chain, the module, the connection.
    int Prepare() {
        std::string error;
        if (m_o.agents < 1) return Usage("--agents must be at least 1");
        m_duration = m_o.duration_s;
        const plexa_host::RunOptions& run = m_o.run;
        if (!run.stages.empty() && !m_o.duration_given) {
            m_duration = plexa_host::CRateProfile(run.stages).StagesSeconds();
            m_stagesSetLength = true;
        }
        if (!(m_duration > 0)) return Usage("--duration must be above 0: agents run for a set time");
        if (run.warmupSeconds >= m_duration)
            return Usage("--warmup " + Seconds(run.warmupSeconds) + " is not shorter than the run (" +
                         Seconds(m_duration) + "): nothing would be measured");
        if (!run.hdrLogFile.empty())
            return Usage("--hdr-log: the agents' summaries carry no histogram of each second to merge");
        // The bounds every agent holds an order to, as plexa-host's command line does.
        if (!(m_duration < plexa_host::kLongestRunSeconds))
            return Usage("--duration " + Seconds(m_duration) + ": more than the longest run, " +
                         Seconds(plexa_host::kLongestRunSeconds));
        if (!(run.warmupSeconds < plexa_host::kLongestWarmupSeconds))
            return Usage("--warmup " + Seconds(run.warmupSeconds) + ": more than the longest warm-up, " +
                         Seconds(plexa_host::kLongestWarmupSeconds));
        for (const std::string& a : m_o.args) {
            const size_t equals = a.find('=');
            if (equals == std::string::npos || equals == 0)
                return Usage("--arg \"" + a + "\": expected KEY=VALUE");
            m_args.emplace_back(a.substr(0, equals), a.substr(equals + 1));
        }
        if (!m_o.json_file.empty() && !plexa_host::OutputPathUsable(m_o.json_file, &error))
            return Usage("--json " + m_o.json_file + ": " + error);
        if (!run.csvFile.empty() && !plexa_host::OutputPathUsable(run.csvFile, &error))
            return Usage("--csv " + run.csvFile + ": " + error);
        std::string library;
        if (!m_o.run.reportFile.empty() && (!plexa_host::OutputPathUsable(m_o.run.reportFile, &error) ||
                                         !plexa_host::ReadChartLibrary(&library, &error)))
            return Usage("--report " + m_o.run.reportFile + ": " + error);
        if (!plexa_host::ReadInputFile(m_o.chain_file, &m_chainText, &error))
            return Usage("chain file " + m_o.chain_file + ": " + error);
        plexa_host::Chain chain;
        if (!plexa_host::LoadChain(m_o.chain_file, m_args, {}, &chain, &error)) return Usage(error);
        if (!CheckShippedChain(m_chainText, &error) ||
            !plexa_bridge::RefuseAnswerFaults(chain.answerSettings, &error))
            return Usage(m_o.chain_file + ": " + error);
        if ((run.rate > 0 || !run.stages.empty()) && chain.mode == "bench")
            return Usage(std::string(run.stages.empty() ? "--rate" : "--stages") +
                         ": nobody reads it: the codec benchmark sends no requests");

        plexa_host::NorvClientModule module;
        const std::string path = m_o.module_path.empty() ? plexa_host::DefaultModulePath() : m_o.module_path;
        if (!module.Load(path, &error)) {
            std::fprintf(stderr, "%serror: %s\n", kPrefix, error.c_str());
            return plexa_host::kExitModule;
        }
        m_moduleService = module.ServiceId();
        m_moduleVersion = module.Version();

        ConnectionOptions control = m_o.connection;
        control.name = "plexa-host conduct";
        plexa_host::StopSignal::BlockForNewThreads();
        const bool open = m_link.Open(control, &error) && m_link.Subscribe(HelloSubject(m_o.prefix), &error);
        plexa_host::StopSignal::UnblockHere();
        if (!open) {
            std::fprintf(stderr, "%serror: %s\n", kPrefix, error.c_str());
            return plexa_host::kExitSideLost;
        }
        m_runId = RunId();
        Say(stderr, "%s: waiting up to %g s for %d agent%s on %s (%s version %d)", m_o.chain_file.c_str(),
            m_o.agents_timeout_s, m_o.agents, m_o.agents == 1 ? "" : "s",
            RedactCredentials(EffectiveUrl(m_o.connection.url)).c_str(), m_moduleService.c_str(),
            m_moduleVersion);
        return plexa_host::kExitOk;
    }

    int Usage(const std::string& message) {
        std::fprintf(stderr, "%serror: %s\n", kPrefix, message.c_str());
        return plexa_host::kExitUsage;
    }

    // Until the asked number of agents has joined; false when they did not come in time.
    bool Gather() {
        const Clock::time_point began = Clock::now();
        std::map<std::string, std::string> refused;  // name -> why, said once
        std::set<std::string> twice;                 // names two agents have, said once
        while (static_cast<int>(m_agents.size()) < m_o.agents) {
            if (plexa_host::StopSignal::Requested() || Since(began) > m_o.agents_timeout_s || m_link.Lost()) {
                std::string names;
                for (const Agent& a : m_agents) names += (names.empty() ? "" : ", ") + a.hello.name;
                std::fprintf(stderr, "%serror: %zu of %d agents joined%s%s%s\n", kPrefix, m_agents.size(),
                             m_o.agents,
                             plexa_host::StopSignal::Requested() ? " before the stop request"
                             : m_link.Lost()                     ? " before the connection closed for good"
                                             : (" within " + Seconds(m_o.agents_timeout_s)).c_str(),
                             names.empty() ? "" : ": ", names.c_str());
                for (Agent& a : m_agents) a.problem = "not ordered: too few agents joined";
                return false;
            }
            ControlMessage message;
            if (!m_link.Next(200, &message)) continue;
            Hello hello;
            std::string error;
            if (!Decode(message.data, &hello, &error)) continue;
            if (refused.count(hello.name)) continue;
            if (const Agent* known = Find(hello.name)) {
                // Two agents of one name would mix their reports: the one that came first is kept.
                if (known->hello.instance != hello.instance && !twice.count(hello.name)) {
                    twice.insert(hello.name);
                    Say(stderr,
                        "agent %s: a second agent of that name (%s) is left out; give each agent a --name "
                        "of its own",
                        hello.name.c_str(), OneLine(hello.host).c_str());
                }
                continue;
            }
            std::string why;
            if (hello.module_service != m_moduleService || hello.module_version != m_moduleVersion) {
                why = "its module is " + OneLine(hello.module_service) + " version " +
                      std::to_string(hello.module_version) + ", this conductor's " + m_moduleService +
                      " version " + std::to_string(m_moduleVersion);
            }
            Agent agent;
            agent.hello = hello;
            agent.subject = AgentSubject(m_o.prefix, hello.name, hello.instance);
            if (why.empty() && !CompareClocks(&m_link, &agent, &error)) why = error;
            if (!why.empty()) {
                std::fprintf(stderr, "%sagent %s (%s) left out: %s\n", kPrefix, hello.name.c_str(),
                             OneLine(hello.host).c_str(), OneLine(why).c_str());
                refused[hello.name] = why;
                continue;
            }
            m_agents.push_back(std::move(agent));
            const Agent& a = m_agents.back();
            Say(stderr, "agent %s (%s) joined, %zu of %d: round trip %s, clock offset %s",
                a.hello.name.c_str(), OneLine(a.hello.host).c_str(), m_agents.size(), m_o.agents,
                Ms(a.round_trip_ns).c_str(), Ms(a.offset_ns, true).c_str());
        }
        return true;
    }

    static std::string Seconds(double s) {
        char text[32];
        std::snprintf(text, sizeof text, "%g s", s);
        return text;
    }

    Agent* Find(const std::string& name) {
        for (Agent& a : m_agents)
            if (a.hello.name == name) return &a;
        return nullptr;
    }

    // The same chain and settings to every agent, each with the common start on its own clock.
    void Order() {
        std::string error;
        m_link.Subscribe(ReportSubject(m_o.prefix, m_runId), &error);
        m_startNs = UnixNs() + static_cast<int64_t>(m_o.start_delay_s * 1e9);
        TestOrder order;
        order.run_id = m_runId;
        order.chain_text = m_chainText;
        order.chain_name = m_o.chain_file;
        order.duration_s = m_duration;
        order.warmup_s = m_o.run.warmupSeconds;
        order.args = m_args;
        // Every agent runs the same chain with the same senders: each takes an equal share.
        const double share = m_agents.empty() ? 0 : 1.0 / static_cast<double>(m_agents.size());
        order.rate = m_o.run.rate * share;
        for (const plexa_host::RateStage& stage : m_o.run.stages)
            order.stages.emplace_back(stage.seconds, stage.perSecond * share);
        order.stages_set_length = m_stagesSetLength;
        order.report_subject = ReportSubject(m_o.prefix, m_runId);
        for (Agent& a : m_agents) {
            order.start_unix_ns = m_startNs + a.offset_ns;
            std::string reply;
            OrderAnswer answer;
            if (!m_link.Request(a.subject, Encode(order), kRequestMs, &reply, &error) ||
                !Decode(reply, &answer, &error)) {
                Give(&a, "did not take the test: " + error);
                continue;
            }
            if (!answer.accepted) {
                Give(&a, "refused the test: " + answer.reason);
                continue;
            }
            a.ordered = true;
            a.last_heard = Clock::now();
        }
        const double inSeconds = static_cast<double>(m_startNs - UnixNs()) / 1e9;
        Say(stderr, "test %s sent to %zu agents; all start in %.2f s, at %s, for %g s", m_runId.c_str(),
            m_agents.size(), inSeconds,
            plexa_host::UtcIso8601(std::chrono::system_clock::time_point(
                                       std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                           std::chrono::nanoseconds(m_startNs))))
                .c_str(),
            m_duration);
    }

    void Give(Agent* a, const std::string& why) {
        if (a->done) return;
        a->done = true;
        a->problem = OneLine(why);
        EndStatusLine();
        std::fprintf(stderr, "%sagent %s %s\n", kPrefix, a->hello.name.c_str(), a->problem.c_str());
    }

    // Progress and results until every agent is done or given up.
    void Watch() {
        // Stages begin at the first request, a little after the start.
        const int64_t endNs =
            m_startNs + static_cast<int64_t>((m_duration + (m_stagesSetLength ? 1 : 0)) * 1e9);
        // Half a second after each of the agents' own seconds, when their records are in.
        double nextLine = 1.5;
        for (;;) {
            bool open = false;
            for (const Agent& a : m_agents) open = open || !a.done;
            if (!open) break;
            const int64_t now = UnixNs();
            if (plexa_host::StopSignal::Requested() || m_link.Lost()) {
                const char* why = m_link.Lost() ? "gave no summary before the conductor's connection closed"
                                                : "gave no summary before the conductor was stopped";
                for (Agent& a : m_agents) Give(&a, why);
                break;
            }
            if (now > endNs + static_cast<int64_t>(m_o.result_wait_s * 1e9)) {
                for (Agent& a : m_agents)
                    Give(&a, "sent no summary within " + Seconds(m_o.result_wait_s) + " of the end");
                break;
            }
            // A run that goes on talks each second; silence means the agent is gone.
            const double runSeconds = static_cast<double>(now - m_startNs) / 1e9;
            if (runSeconds > m_o.silence_s && now < endNs) {
                for (Agent& a : m_agents) {
                    if (a.done || Since(a.last_heard) <= m_o.silence_s) continue;
                    char why[160];
                    std::snprintf(why, sizeof why,
                                  "vanished: no word for %.1f s (last at %.1f s into the run)",
                                  Since(a.last_heard), a.heard_progress ? a.last.elapsed_s : 0.0);
                    Give(&a, why);
                }
            }
            if (runSeconds >= nextLine && now < endNs + 1'000'000'000) {
                ShowProgress(runSeconds);
                nextLine = std::floor(runSeconds - 0.5) + 1.5;
            }
            ControlMessage message;
            if (m_link.Next(100, &message)) Take(message.data);
        }
        EndStatusLine();
    }

    // A report of one of our agents, read whole and checked; one that is
    // refused gives its agent up, so that nothing of it is counted.
    void Take(const std::string& data) {
        Agent* a = Find(SenderOf(data));
        if (a == nullptr || a->done) return;
        const std::string kind = KindOf(data);
        std::string error;
        if (kind == "started") {
            Started s;
            if (!Decode(data, &s, &error)) return Give(a, "sent a start that is refused: " + error);
            a->started = true;
            a->start = s;
            a->last_heard = Clock::now();
        } else if (kind == "progress") {
            Progress p;
            if (!Decode(data, &p, &error)) return Give(a, "sent progress that is refused: " + error);
            a->last = p;
            a->heard_progress = true;
            a->last_heard = Clock::now();
        } else if (kind == "part") {
            Part p;
            if (!Decode(data, &p, &error) || !a->parts.Add(p, &error))
                return Give(a, "sent a result that is refused: " + error);
            a->last_heard = Clock::now();
            if (!a->parts.Complete()) return;
            Result r;
            if (!a->parts.Take(&r, &error)) return Give(a, "sent a result that is refused: " + error);
            a->result = std::move(r);
            if (a->result.summary.is_object()) {
                a->done = true;
                a->finished = true;
            } else {
                Give(a, "failed: " + a->result.reason);
            }
        }
    }

    void ShowProgress(double runSeconds) {
        ProgressFigures figures;
        figures.elapsed_s = runSeconds;
        figures.duration_s = m_duration;
        figures.asked = m_o.agents;
        std::vector<AgentP99> p99s;
        for (const Agent& a : m_agents) {
            if (!a.ordered) continue;
            figures.answered += a.last.answered;
            figures.refused += a.last.refused;
            figures.timed_out += a.last.timed_out;
            if (a.done && !a.finished) continue;
            ++figures.running;
            // A record older than its second says nothing of the rate now.
            if (Since(a.last_heard) < 1.5) figures.rate += a.last.rate;
            AgentP99 p99{a.hello.name, a.heard_progress ? a.last.p99 : "-", 0};
            if (auto ns = a.last.record.find("p99_ns");
                a.last.record.is_object() && ns != a.last.record.end() && ns->is_number_unsigned())
                p99.ns = ns->get<uint64_t>();
            p99s.push_back(std::move(p99));
        }
        // A line redrawn in place must not reach the terminal's last column.
        const size_t width = plexa_host::kConsoleColumns - (m_o.status_on_terminal ? 1 : 0);
        const std::vector<std::string> lines =
            ProgressLines(kPrefix, figures, p99s, width, m_o.status_on_terminal);
        if (m_o.status_on_terminal) {
            std::fprintf(stderr, "\r%s\033[K", lines.front().c_str());
            m_lineDrawn = true;
        } else {
            for (const std::string& line : lines) std::fprintf(stderr, "%s\n", line.c_str());
        }
        std::fflush(stderr);
    }

    void EndStatusLine() {
        if (!m_lineDrawn) return;
        std::fputs("\n", stderr);
        m_lineDrawn = false;
    }

    // Each agent's line, the start skew, the merge and the files; the exit status.
    int Finish() {
        std::vector<Json> summaries;
        std::vector<std::string> names;
        Json agents = Json::array();
        Json missing = Json::array();
        int64_t earliest = 0, latest = 0;
        int startedCount = 0;
        for (const Agent& a : m_agents) {
            if (!a.started) continue;
            // The start on this conductor's clock.
            const int64_t at = a.start.started_unix_ns - a.offset_ns;
            if (startedCount == 0 || at < earliest) earliest = at;
            if (startedCount == 0 || at > latest) latest = at;
            ++startedCount;
        }
        const int64_t skew = startedCount > 0 ? latest - earliest : 0;
        // Each agent's start is known on our clock to within half its probe's round trip.
        int64_t uncertainty = 0;
        for (const Agent& a : m_agents)
            if (a.started) uncertainty = std::max(uncertainty, a.round_trip_ns / 2);
        bool allOk = static_cast<int>(m_agents.size()) == m_o.agents;
        std::vector<Json> own;  // the conduct member of each agent's own file
        for (const Agent& a : m_agents) {
            Json entry = {{"name", a.hello.name},
                          {"host", a.hello.host},
                          {"finished", a.finished},
                          {"status", a.finished ? a.result.status : -1},
                          {"round_trip_ns", a.round_trip_ns},
                          {"clock_offset_ns", a.offset_ns}};
            // Times and offsets were checked on arrival (within 0 to kLatestUnixNs, a day): these hold.
            const int64_t startOffset = a.started ? a.start.started_unix_ns - a.offset_ns - m_startNs : 0;
            if (a.started) {
                entry["start_late_ns"] = a.start.late_ns;
                entry["start_offset_ns"] = startOffset;
            }
            if (!a.problem.empty()) entry["problem"] = a.problem;
            agents.push_back(entry);
            if (a.finished) {
                allOk = allOk && a.result.status == plexa_host::kExitOk;
                summaries.push_back(a.result.summary);
                own.push_back({{"run_id", m_runId}, {"agent", entry}, {"start_skew_ns", skew}});
                names.push_back(a.hello.name);
                uint64_t count = 0;
                plexa_host::JsonMembers summary(a.result.summary, "agent " + a.hello.name + "'s summary");
                if (summary.Has("answered")) summary.Count("answered", &count);
                Say(stdout,
                    "agent %-12s finished (status %d), %llu answered; start %s (round trip %s, clock offset "
                    "%s)",
                    a.hello.name.c_str(), a.result.status, static_cast<unsigned long long>(count),
                    a.started ? Ms(startOffset, true).c_str() : "-", Ms(a.round_trip_ns).c_str(),
                    Ms(a.offset_ns, true).c_str());
            } else {
                allOk = false;
                missing.push_back({{"name", a.hello.name}, {"problem", a.problem}});
                std::printf("%sagent %-12s did not finish: %s\n", kPrefix, a.hello.name.c_str(),
                            a.problem.c_str());
            }
        }
        if (startedCount > 0)
            Say(stdout,
                "start skew         %s between the earliest and the latest of %d starts (on the conductor's "
                "clock, each within %s)",
                Ms(skew).c_str(), startedCount, Ms(uncertainty).c_str());
        std::fflush(stdout);
        if (summaries.empty()) {
            std::fprintf(stderr, "%serror: no agent finished; nothing to merge\n", kPrefix);
            return plexa_host::kExitAgentsMissing;
        }
        int status = allOk ? plexa_host::kExitOk : plexa_host::kExitAgentsMissing;
        Json merged;
        std::string error;
        if (!plexa_host::MergeSummaries(summaries, names, &merged, &error)) {
            std::fprintf(stderr, "%serror: the summaries cannot be merged: %s\n", kPrefix, error.c_str());
            return allOk ? plexa_host::kExitRunFault : status;
        }
        merged["conduct"] = {{"run_id", m_runId},
                             {"agents_asked", m_o.agents},
                             {"agents_finished", summaries.size()},
                             {"start_skew_ns", skew},
                             {"clock_uncertainty_ns", uncertainty},
                             {"agents", std::move(agents)},
                             {"missing", std::move(missing)}};
        Say(stdout, "%zu of %d agents merged", summaries.size(), m_o.agents);
        // The merged figures in a single run's lines, held to the thresholds a single run is.
        plexa_host::RunSummary summary;
        if (plexa_host::SummaryFromJson(merged, &summary, &error)) {
            summary.moduleFigures.linesSeen = true;
            summary.missedThresholds = plexa_host::MissedThresholds(summary, m_o.run.thresholds);
            merged["thresholds_missed"] = summary.missedThresholds;
            summary.extraLines = ServeLines(merged);
            plexa_host::SummaryTextWriter(kPrefix)->Write(summary, nullptr);
            for (const auto& writer : plexa_host::ResultFileWriters({"", m_o.run.csvFile, ""})) {
                if (writer->Write(summary, &error)) continue;
                std::fprintf(stderr, "%serror: %s\n", kPrefix, error.c_str());
                if (status == plexa_host::kExitOk) status = plexa_host::kExitRunFault;
            }
            for (const std::string& missed : summary.missedThresholds)
                std::fprintf(stderr, "%sthreshold missed: %s\n", kPrefix, missed.c_str());
            if (status == plexa_host::kExitOk && !summary.missedThresholds.empty())
                status = plexa_host::kExitThresholdMissed;
        } else {
            std::fprintf(stderr, "%serror: the merged summary cannot be read back: %s\n", kPrefix,
                         error.c_str());
            plexa_host::PrintMergedSummary(merged, kPrefix);
            if (status == plexa_host::kExitOk) status = plexa_host::kExitRunFault;
        }
        std::fflush(stdout);
        if (!m_o.json_file.empty()) {
            bool written = plexa_host::WriteJsonFile(merged, m_o.json_file, &error);
            for (size_t i = 0; written && i < summaries.size(); ++i) {
                Json summary = summaries[i];
                summary["conduct"] = own[i];
                written = plexa_host::WriteJsonFile(summary, AgentFile(m_o.json_file, names[i]), &error);
            }
            if (!written) {
                std::fprintf(stderr, "%serror: %s\n", kPrefix, error.c_str());
                if (status == plexa_host::kExitOk) status = plexa_host::kExitRunFault;
            }
        }
        if (!m_o.run.reportFile.empty() && !WriteConductReport(merged, summaries, own, names, &error)) {
            std::fprintf(stderr, "%serror: %s\n", kPrefix, error.c_str());
            if (status == plexa_host::kExitOk) status = plexa_host::kExitRunFault;
        }
        return status;
    }

    // The bridge's line for each serve, as a single run shows them.
    static std::vector<std::pair<std::string, std::string>> ServeLines(const Json& merged) {
        std::vector<std::pair<std::string, std::string>> lines;
        auto nats = merged.find("nats");
        if (nats == merged.end() || !nats->is_object()) return lines;
        auto hosts = nats->find("hosts");
        if (hosts == nats->end() || !hosts->is_array()) return lines;
        auto count = [](const Json& object, const char* key) {
            auto found = object.find(key);
            return found != object.end() && found->is_number_unsigned() ? found->get<uint64_t>()
                                                                        : uint64_t{0};
        };
        for (const Json& h : *hosts) {
            if (!h.is_object()) continue;
            auto latency = h.find("latency_ns");
            auto name = h.find("name");
            char text[160];
            std::snprintf(text, sizeof text, "%llu answers, %llu refused; p99 %s",
                          static_cast<unsigned long long>(count(h, "answered")),
                          static_cast<unsigned long long>(count(h, "refused")),
                          plexa_host::FormatLatency(
                              latency != h.end() && latency->is_object() ? count(*latency, "p99") : 0)
                              .c_str());
            lines.emplace_back(
                "serve " + (name != h.end() && name->is_string() ? name->get<std::string>() : "?"), text);
        }
        return lines;
    }

    // The merged run and each agent's own summary, which the report shows with it.
    bool WriteConductReport(const Json& merged, const std::vector<Json>& summaries,
                            const std::vector<Json>& own, const std::vector<std::string>& names,
                            std::string* error) const {
        const std::string mergedName = m_o.json_file.empty()
                                           ? "conducted run"
                                           : std::filesystem::path(m_o.json_file).filename().string();
        std::vector<Json> documents = {merged};
        std::vector<std::string> shownAs = {mergedName};
        for (size_t i = 0; i < summaries.size(); ++i) {
            documents.push_back(summaries[i]);
            documents.back()["conduct"] = own[i];
            shownAs.push_back("agent " + names[i]);
        }
        return plexa_host::WriteReport(documents, shownAs, m_o.run.reportFile, error);
    }

    const ConductOptions& m_o;
    double m_duration = 0;
    bool m_stagesSetLength = false;
    plexa_host::Assignments m_args;
    std::string m_chainText;
    std::string m_moduleService;
    int32_t m_moduleVersion = 0;
    ControlLink m_link;
    std::string m_runId;
    std::vector<Agent> m_agents;
    int64_t m_startNs = 0;
    bool m_lineDrawn = false;
};

}  // namespace

int RunConduct(const ConductOptions& options) {
    int status;
    {
        Conductor conductor(options);
        status = conductor.Run();
    }
    CloseClientLibrary();
    return status;
}

}  // namespace plexa_nats
