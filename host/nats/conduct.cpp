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
#include "host/nats/conduct_clock.h"
#include "host/nats/conduct_collect.h"
#include "host/nats/conduct_link_watch.h"
#include "host/nats/conduct_progress.h"
#include "host/nats/conduct_report.h"
#include "host/nats/conduct_sweep.h"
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
constexpr int kRequestMs = 2000;
// The most progress sequences followed per agent (a day of seconds); later
// ones are shown but not asked for again.
constexpr uint64_t kMostSequences = 86400;
using Agent = ConductedAgent;
// Past the wait for the results, how long a sweep's agent waits for the next step: the merge, the
// clock probes after each result, the next order.
constexpr double kStepGapSeconds = 60;

// Measured on the steady clock, so setting the host's wall clock during a run does not disturb the
// timeouts. Times exchanged with agents use UnixNs instead.
double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A peer's text as one line of ours: control characters blanked, cut short.
std::string OneLine(const std::string& text, size_t most = 300) {
    std::string line = text.substr(0, most);
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return line.size() < text.size() ? line + "..." : line;
}

// Two random 32-bit values as 16 hex digits. The id becomes part of the report subject, which
// keeps one run's reports apart from another's.
std::string RunId() {
    std::random_device random;
    char text[40];
    std::snprintf(text, sizeof text, "%08x%08x", random(), random());
    return text;
}

class Conductor {
public:
    explicit Conductor(const ConductOptions& options) : m_o(options) {}

    int Run() {
        int status = Prepare();
        if (status != plexa_host::kExitOk) return status;
        if (!Gather()) {
            Finish();
            return m_serverGone ? plexa_host::kExitSideLost : plexa_host::kExitAgentsMissing;
        }
        if (m_o.sweep) return Sweep();
        Order();
        Watch();
        return Finish();
    }

private:
    // The chain, the module, the connection.
    int Prepare() {
        std::string error;
        if (m_o.agents < 1) return Usage("--agents N is required, at least 1");
        m_duration = m_o.duration_s;
        const plexa_host::RunOptions& run = m_o.run;
        m_rate = run.rate;
        m_stages = run.stages;
        m_warmup = run.warmupSeconds;
        if (!run.stages.empty() && !m_o.duration_given) {
            m_duration = plexa_host::CRateProfile(run.stages).StagesSeconds();
            m_stagesSetLength = true;
        }
        if (m_o.sweep) {
            if (const std::string problem = SweepOptionsProblem(m_o); !problem.empty()) return Usage(problem);
            // Each step: its warm-up, then its measured time.
            if (m_warmup < 0) m_warmup = 1;
            m_duration = m_warmup + m_o.step_seconds;
        }
        if (!(m_duration > 0)) return Usage("--duration must be above 0: agents run for a set time");
        if (m_warmup >= m_duration)
            return Usage("--warmup " + Seconds(m_warmup) + " is not shorter than the run (" +
                         Seconds(m_duration) + "): nothing would be measured");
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
        if (!run.hdrLogFile.empty() && !plexa_host::OutputPathUsable(run.hdrLogFile, &error))
            return Usage("--hdr-log " + run.hdrLogFile + ": " + error);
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
        if (m_o.sweep && chain.mode == "bench")
            return Usage("--sweep: the codec benchmark sends no requests: nothing to sweep");
        m_chainMode = chain.mode;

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
        // Returned by Prepare's checks, so a bad setting ends the run before the module is loaded
        // or a connection is made.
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
                if (m_link.Lost()) {
                    m_serverGone = true;
                    Say(stderr, "error: the connection to the NATS server %s closed for good",
                        RedactCredentials(EffectiveUrl(m_o.connection.url)).c_str());
                }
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
            } else if ((m_o.sweep || !m_o.run.hdrLogFile.empty()) && hello.protocol < kSweepProtocol) {
                why = "it speaks protocol " + std::to_string(hello.protocol) + ", which takes no " +
                      (m_o.sweep ? "sweep" : "--hdr-log") + " (protocol " + std::to_string(kSweepProtocol) +
                      " does: plexa-host of this version)";
            }
            Agent agent;
            agent.hello = hello;
            agent.subject = AgentSubject(m_o.prefix, hello.name, hello.instance);
            ClockReadingFigures clock;
            if (why.empty() && !CompareClocks(&m_link, agent.subject, &clock, &error)) why = error;
            agent.round_trip_ns = clock.round_trip_ns;
            agent.offset_ns = clock.offset_ns;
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

    // The pointer is into m_agents and would dangle if the vector grew. That happens only in
    // Gather, which does not keep the pointer past its own turn.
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
        order.warmup_s = m_warmup;
        order.args = m_args;
        // Every agent runs the same chain with the same senders: each takes an equal share.
        const double share = m_agents.empty() ? 0 : 1.0 / static_cast<double>(m_agents.size());
        order.rate = m_rate * share;
        for (const plexa_host::RateStage& stage : m_stages)
            order.stages.emplace_back(stage.seconds, stage.perSecond * share);
        order.stages_set_length = m_stagesSetLength;
        order.report_subject = ReportSubject(m_o.prefix, m_runId);
        // As long as this conductor may wait for a result: its own link's outage, then the wait.
        order.hold_s = std::min(kLongestHoldSeconds, m_o.silence_s + m_o.link_wait_s + m_o.result_wait_s);
        order.hdr_log = !m_o.run.hdrLogFile.empty();
        if (m_o.sweep) {
            order.sweep_id = m_sweepId;
            order.step = m_step;
            // After its step the agent waits as long as the others' results may take, and the merge.
            order.next_wait_s = std::min(kLongestHoldSeconds, order.hold_s + kStepGapSeconds);
        }
        for (Agent& a : m_agents) {
            order.start_unix_ns = m_startNs + a.offset_ns;
            order.clock_offset_ns = a.offset_ns;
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
        if (m_o.sweep) return;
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

    // The seconds this conductor waits for its own link: --silence, then --link-wait.
    double LinkBound() const { return m_o.silence_s + m_o.link_wait_s; }

    // After our own link's outage: every agent is asked for what was missed.
    void AskAgain() {
        for (Agent& a : m_agents) {
            if (!a.ordered || a.done || a.hello.protocol < 2) continue;
            m_link.Publish(a.subject, Encode(Resend{m_runId, a.Missed()}));
        }
    }

    // Tells every agent still holding its result that nothing more is asked of it.
    void ReleaseAgents() {
        for (Agent& a : m_agents)
            if (a.ordered && a.hello.protocol >= 2 && !a.released) {
                m_link.Publish(a.subject, Encode(Received{m_runId}));
                a.released = true;
            }
        m_link.Flush(1000);
    }

    // Progress and results until every agent is done or given up.
    void Watch() {
        // Stages begin at the first request, a little after the start.
        const int64_t endNs =
            m_startNs + static_cast<int64_t>((m_duration + (m_stagesSetLength ? 1 : 0)) * 1e9);
        // Half a second after each of the agents' own seconds, when their records are in.
        double nextLine = 1.5;
        OwnLinkWatch link(&m_link, RedactCredentials(EffectiveUrl(m_o.connection.url)), m_runId, LinkBound(),
                          kPrefix, [this] { EndStatusLine(); });
        link.Begin();
        for (;;) {
            bool open = false;
            for (const Agent& a : m_agents) open = open || !a.done;
            if (!open) break;
            const int64_t now = UnixNs();
            if (plexa_host::StopSignal::Requested()) {
                for (Agent& a : m_agents) Give(&a, "gave no summary before the conductor was stopped");
                ReleaseAgents();
                break;
            }
            const OwnLinkWatch::State state = link.Look();
            if (state == OwnLinkWatch::State::kBack) AskAgain();
            if (state == OwnLinkWatch::State::kGone) {
                m_serverGone = true;
                for (Agent& a : m_agents)
                    Give(&a, "not heard to the end: this conductor's link to the NATS server is gone");
                break;
            }
            // The wait for the results does not run while our own link is down.
            if (now > endNs + static_cast<int64_t>((m_o.result_wait_s + link.OutageSeconds()) * 1e9)) {
                for (Agent& a : m_agents)
                    Give(&a, "sent no summary within " + Seconds(m_o.result_wait_s) + " of the end");
                break;
            }
            // A run that goes on talks each second; silence means the agent is gone, but only
            // while our own link was up the whole time.
            const double runSeconds = static_cast<double>(now - m_startNs) / 1e9;
            if (runSeconds > m_o.silence_s && now < endNs && link.UpFor() > m_o.silence_s) {
                for (Agent& a : m_agents) {
                    if (a.done || Since(a.last_heard) <= m_o.silence_s) continue;
                    char why[160];
                    std::snprintf(why, sizeof why,
                                  "vanished: no word for %.1f s (last at %.1f s into the run)",
                                  Since(a.last_heard), a.heard_progress ? a.last.elapsed_s : 0.0);
                    Give(&a, why);
                }
            }
            // A sweep's steps run quietly, each said in its line as it ends.
            if (!m_o.sweep && runSeconds >= nextLine && now < endNs + 1'000'000'000) {
                ShowProgress(runSeconds);
                nextLine = std::floor(runSeconds - 0.5) + 1.5;
            }
            ControlMessage message;
            if (m_link.Next(100, &message)) Take(message.data);
        }
        EndStatusLine();
        // An agent given up may still hold its result for us: nothing more is asked of it.
        if (m_link.Connected()) ReleaseAgents();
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
            // Sent again after our outage: what was shown already stays.
            if (p.sequence < a->seen.size() && a->seen[p.sequence]) return;
            if (p.sequence < kMostSequences) {
                if (a->seen.size() <= p.sequence) a->seen.resize(p.sequence + 1, false);
                a->seen[p.sequence] = true;
            }
            if (!a->heard_progress || p.sequence >= a->last.sequence) a->last = p;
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
            ReadClockAgain(a);
        }
    }

    // After its result: the agent's clock once more, for the drift over the run; then it may end.
    void ReadClockAgain(Agent* a) {
        if (a->hello.protocol < 2 || a->released) return;
        ClockReadingFigures clock;
        std::string error;
        if (CompareClocks(&m_link, a->subject, &clock, &error)) {
            a->end_measured = true;
            a->end_offset_ns = clock.offset_ns;
        }
        m_link.Publish(a->subject, Encode(Received{m_runId}));
        a->released = true;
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

    // Must come before other output to stderr while a status line is drawn, or the message would
    // continue on that line. Without a drawn line it does nothing.
    void EndStatusLine() {
        if (!m_lineDrawn) return;
        std::fputs("\n", stderr);
        m_lineDrawn = false;
    }

    // Each agent's line, the start skew, the merge and the files; the exit status.
    int Finish() { return ReportConducted(m_agents, m_o, m_runId, m_startNs, m_duration, m_serverGone); }

    // The knee's search, each step a conducted run of its own (run id SWEEP-STEP) over every agent,
    // judged on the merged figures; the agents are told when it is done.
    int Sweep() {
        m_sweepId = m_runId;
        SaySweepPlan(m_o, m_sweepId, m_agents.size(), m_warmup);
        plexa_host::SweepPlan plan = m_o.plan;
        plan.boundP99Seconds = m_o.run.thresholds.maxP99Seconds;
        Json steps = Json::array();
        int stopStatus = plexa_host::kExitOk;
        std::string stopReason;
        const plexa_host::SweepStepRunner runStep = [&](double rate, plexa_host::SweepStep* step) {
            if (plexa_host::StopSignal::Requested()) {
                stopReason = std::string("stopped by ") + plexa_host::StopSignal::LastName();
                return false;
            }
            ++m_step;
            m_runId = m_sweepId + "-" + std::to_string(m_step);
            m_rate = rate;
            for (Agent& a : m_agents) a = NextStepOf(a);
            Order();
            Watch();
            Json record;
            if (m_serverGone) {
                stopStatus = plexa_host::kExitSideLost;
                stopReason = "this conductor's link to the NATS server is gone";
                return false;
            }
            if (!MergeSweepStep(m_agents, m_runId, step, &record, &stopReason, &stopStatus)) {
                Say(stderr, "error: %s; the sweep stops", stopReason.c_str());
                return false;
            }
            record["target_per_s"] = rate;
            steps.push_back(std::move(record));
            return true;
        };
        plexa_host::SweepResult result =
            plexa_host::SearchKnee(plan, runStep, [](const plexa_host::SweepStep& s, size_t number) {
                std::fputs(plexa_host::FormatSweepStep(s, number, kSweepPrefix).c_str(), stdout);
                std::fflush(stdout);
            });
        result.chain = m_o.chain_file;
        result.mode = m_chainMode;
        EndSweepForAgents();
        return EndConductedSweep(std::move(result), m_agents, m_o, m_sweepId, std::move(steps), stopStatus,
                                 stopReason);
    }

    // An agent as the next step finds it: who it is and its clock, nothing of the step before.
    static Agent NextStepOf(const Agent& before) {
        Agent next;
        next.hello = before.hello;
        next.subject = before.subject;
        next.round_trip_ns = before.round_trip_ns;
        next.offset_ns = before.offset_ns;
        return next;
    }

    // Every agent is told that nothing more is asked of its step, and that the sweep is done.
    void EndSweepForAgents() {
        if (!m_link.Connected()) return;
        ReleaseAgents();
        for (const Agent& a : m_agents) m_link.Publish(a.subject, Encode(Done{m_sweepId}));
        m_link.Flush(1000);
    }

    const ConductOptions& m_o;
    // The test being ordered: its length, warm-up and load shape (a total); a sweep's step sets them.
    double m_duration = 0;
    double m_warmup = -1;
    double m_rate = 0;
    std::vector<plexa_host::RateStage> m_stages;
    bool m_stagesSetLength = false;
    std::string m_chainMode;
    std::string m_sweepId;  // with --sweep: the sweep's run id, each step's SWEEP-STEP
    uint64_t m_step = 0;
    plexa_host::Assignments m_args;
    std::string m_chainText;
    std::string m_moduleService;
    int32_t m_moduleVersion = 0;
    ControlLink m_link;
    std::string m_runId;
    std::vector<Agent> m_agents;
    int64_t m_startNs = 0;
    bool m_lineDrawn = false;
    bool m_serverGone = false;  // our own link closed for good, or stayed down too long
};

}  // namespace

int RunConduct(const ConductOptions& options) {
    if (!options.collect_run.empty())
        return CollectRun(options.collect_run, options.results_folder, options.json_file,
                          options.run.hdrLogFile);
    if (options.chain_file.empty()) {
        std::fprintf(stderr, "%serror: a chain file is required (or --collect RUN)\n", kPrefix);
        return plexa_host::kExitUsage;
    }
    int status;
    {
        Conductor conductor(options);
        status = conductor.Run();
    }
    CloseClientLibrary();
    return status;
}

}  // namespace plexa_nats
