// One test on several agents driven by one conductor, as processes of
// plexa-host against a NATS server of the test's own and two serves: the
// merged counts are the sums of the agents' and what the serves answered;
// an agent killed mid-run is named and the others are still merged; the
// server restarted under the run costs nothing; a conductor killed leaves
// the agents' kept files, which conduct --collect merges; a sweep's steps
// are split, merged and searched as one run's would be; the agents'
// histogram logs merge into one that an independent reader reads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "host/results/summary_json.h"
#include "host/run/knee_search.h"
#include "nats_process.h"
#include "tests/support/headless_browser.h"

using namespace nats_test;
using plexa_host::Json;

namespace {

constexpr char kSecret[] = "c0nduct-s3cret";

std::string Temp(const std::string& name) {
    return testing::TempDir() + "/nats_conduct_" + std::to_string(getpid()) + "_" + name;
}

size_t Columns(const std::string& line) {
    size_t columns = 0;
    for (unsigned char c : line)
        if ((c & 0xC0) != 0x80) ++columns;
    return columns;
}

Json Parse(const std::string& path) {
    Json v;
    std::string error;
    EXPECT_TRUE(plexa_host::ReadJsonFile(path, &v, &error)) << error;
    return v;
}

uint64_t Count(const Json& v, const char* a, const char* b = nullptr) {
    const Json* x = v.is_object() && v.contains(a) ? &v[a] : nullptr;
    if (x != nullptr && b != nullptr) x = x->is_object() && x->contains(b) ? &(*x)[b] : nullptr;
    EXPECT_TRUE(x != nullptr && x->is_number_unsigned()) << a << (b ? std::string(".") + b : "");
    return x != nullptr && x->is_number_unsigned() ? x->get<uint64_t>() : 0;
}

// The server with a password, the serves and the agents reaching it through
// the environment's URL, as a user keeps credentials off the process list.
class Conducted : public testing::Test {
protected:
    void SetUp() override {
        NATS_TEST_REQUIRE_SERVER(m_server, {"--user", "load", "--pass", kSecret});
        m_env = {"PLEXA_NATS_URL=" + m_server.UrlWith(std::string("load:") + kSecret)};
        for (const char* name : {"serve-a", "serve-b"}) {
            m_serveJson.push_back(Temp(std::string(name) + ".json"));
            m_serves.push_back(std::make_unique<Process>(
                PLEXA_HOST_BIN,
                std::vector<std::string>{"serve", "--nats", "--name", name, "--json", m_serveJson.back()},
                m_env));
        }
        for (auto& s : m_serves) ASSERT_TRUE(s->WaitReady()) << s->Err();
    }

    Process* Agent(const std::string& name, std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"agent",  "--nats", "--name",    name,
                                         "--wait", "60",     "--results", Temp("kept")};
        args.insert(args.end(), more.begin(), more.end());
        m_agents.push_back(std::make_unique<Process>(PLEXA_HOST_BIN, args, m_env));
        Process* agent = m_agents.back().get();
        EXPECT_TRUE(WaitUntil([agent] {
            return agent->Err().find("waiting for a test") != std::string::npos;
        })) << agent->Err();
        return agent;
    }

    std::unique_ptr<Process> Conduct(const std::string& json, const char* seconds,
                                     const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"conduct", std::string(PLEXA_SOURCE_DIR) + "/examples/async.xml",
                                         "--nats",  "--agents",
                                         "2",       "--duration",
                                         seconds,   "--warmup",
                                         "0",       "--json",
                                         json};
        args.insert(args.end(), extra.begin(), extra.end());
        return std::make_unique<Process>(PLEXA_HOST_BIN, args, m_env);
    }

    bool Running(Process* conduct) {
        return WaitUntil([&] { return conduct->Err().find("2/2 agents") != std::string::npos; }, 30000);
    }

    // Every request an agent published is settled once: answered, timed out, refused by a
    // serve, answered at its stop, or open at its stop.
    static void ExpectSettled(const Json& summary, const std::string& who) {
        const Json& n = summary["nats"];
        EXPECT_EQ(Count(n, "published"), Count(n, "answered") + Count(n, "timed_out") +
                                             Count(n, "refused_by_serve") + Count(n, "answered_at_stop") +
                                             Count(n, "open_at_stop"))
            << who << ": " << n.dump();
        uint64_t rows = 0;
        for (const Json& second : n["per_second"]) rows += second.at(0).get<uint64_t>();
        EXPECT_EQ(rows, Count(n, "answered")) << who;
    }

    // What the serves answered, registrations among them.
    uint64_t Served() {
        uint64_t served = 0;
        for (size_t i = 0; i < m_serves.size(); ++i) {
            m_serves[i]->Signal(SIGINT);
            EXPECT_EQ(m_serves[i]->Wait(), 0) << m_serves[i]->Err();
            served += Count(Parse(m_serveJson[i]), "served");
        }
        return served;
    }

    void ExpectNoSecretShown(const Process& p) {
        EXPECT_EQ((p.Out() + p.Err()).find(kSecret), std::string::npos) << p.Out() << p.Err();
    }

    NatsServer m_server;
    std::vector<std::string> m_env;
    std::vector<std::string> m_serveJson;
    std::vector<std::unique_ptr<Process>> m_serves;
    std::vector<std::unique_ptr<Process>> m_agents;
};

}  // namespace

TEST_F(Conducted, TwoAgentsStartTogetherAndTheMergedCountsAreTheirSums) {
    Process* a = Agent("gen-a");
    // A second agent of the same name is left out, not mixed into gen-a's reports.
    Process* twin = Agent("gen-a");
    const std::string json = Temp("two.json"), report = Temp("two.html");
    auto conduct = Conduct(json, "2", {"--report", report});
    // Both say hello each second: the conductor has heard the two before the second agent comes.
    EXPECT_TRUE(WaitUntil([&] {
        return conduct->Err().find("agent gen-a: a second agent of that name") != std::string::npos;
    })) << conduct->Err();
    Process* b = Agent("gen-b");
    ASSERT_EQ(conduct->Wait(60000), 0) << conduct->Out() << conduct->Err();
    EXPECT_EQ(b->Wait(), 0) << b->Err();
    // Whichever said hello first ran the test; the other was never asked and still waits.
    const bool firstRan = a->Out().find("[plexa-host] summary") != std::string::npos;
    Process* ran = firstRan ? a : twin;
    Process* idle = firstRan ? twin : a;
    EXPECT_EQ(idle->Out().find("[plexa-host] summary"), std::string::npos) << idle->Out();
    EXPECT_EQ(ran->Wait(), 0) << ran->Err();
    idle->Signal(SIGINT);
    EXPECT_EQ(idle->Wait(), 0) << idle->Err();
    EXPECT_NE(idle->Err().find("stopped while waiting"), std::string::npos) << idle->Err();

    const Json merged = Parse(json);
    const Json ownA = Parse(Temp("two.gen-a.json"));
    const Json ownB = Parse(Temp("two.gen-b.json"));
    EXPECT_GT(Count(ownA, "answered"), 0u);
    EXPECT_GT(Count(ownB, "answered"), 0u);
    EXPECT_EQ(Count(merged, "answered"), Count(ownA, "answered") + Count(ownB, "answered"));
    EXPECT_EQ(Count(merged, "latency_ns", "samples"),
              Count(ownA, "latency_ns", "samples") + Count(ownB, "latency_ns", "samples"));
    EXPECT_EQ(Count(merged, "nats", "answered"),
              Count(ownA, "nats", "answered") + Count(ownB, "nats", "answered"));
    // Every request the serves answered came back to one agent once: delivered, or settled at its stop.
    EXPECT_EQ(Served(), Count(merged, "nats", "answered") + Count(merged, "nats", "answered_at_stop"));
    // The per-serve figures are added serve by serve, not listed twice.
    ASSERT_EQ(merged["nats"]["hosts"].size(), 2u);
    uint64_t perServe = 0;
    for (const Json& h : merged["nats"]["hosts"]) perServe += Count(h, "answered");
    EXPECT_EQ(perServe, Count(merged, "nats", "answered"));

    // Clocks and starts, in the merged summary and in each agent's own.
    const Json& c = merged["conduct"];
    EXPECT_EQ(Count(c, "agents_finished"), 2u);
    ASSERT_EQ(c["agents"].size(), 2u);
    for (const Json& agent : c["agents"]) {
        EXPECT_TRUE(agent["finished"].get<bool>());
        EXPECT_GT(agent["round_trip_ns"].get<int64_t>(), 0);
        EXPECT_TRUE(agent.contains("clock_offset_ns") && agent.contains("start_offset_ns")) << agent.dump();
    }
    // Both started, and the skew the conductor measured is what it printed.
    EXPECT_TRUE(c["start_skew_ns"].is_number_integer());
    EXPECT_EQ(ownA["conduct"]["agent"]["name"], "gen-a");
    EXPECT_EQ(ownA["conduct"]["start_skew_ns"], c["start_skew_ns"]);
    EXPECT_NE(conduct->Out().find("start skew"), std::string::npos) << conduct->Out();
    // The agents' own files merge again by hand to the same counts, their clock figures aside.
    const std::string again = Temp("two_again.json");
    Process merge(PLEXA_HOST_BIN, {"merge", Temp("two.gen-a.json"), Temp("two.gen-b.json"), "--json", again});
    ASSERT_EQ(merge.Wait(), 0) << merge.Err();
    EXPECT_EQ(Count(Parse(again), "answered"), Count(merged, "answered"));
    EXPECT_NE(conduct->Out().find("2 of 2 agents merged"), std::string::npos) << conduct->Out();
    EXPECT_NE(conduct->Err().find("2/2 agents"), std::string::npos) << conduct->Err();
    ExpectNoSecretShown(*conduct);
    ExpectNoSecretShown(*ran);
    // Every line the conductor printed fits the console.
    std::istringstream lines(conduct->Out() + conduct->Err());
    for (std::string line; std::getline(lines, line);) EXPECT_LE(Columns(line), 80u) << line;

    // The report shows the merged run with each agent's throughput, in a real browser where there is one.
    const std::string page = child_process::ReadFile(report);
    EXPECT_NE(page.find("_two.json, each its own run"), std::string::npos);
    const std::string browser = headless_browser::Find();
    if (browser.empty())
        GTEST_SKIP() << "chromium is not installed: the conducted run's report was not opened";
    const headless_browser::Page opened = headless_browser::Open(browser, report, testing::TempDir());
    ASSERT_TRUE(opened.state.is_object()) << opened.log;
    EXPECT_EQ(opened.state["errors"].size(), 0u) << opened.state.dump();
    std::vector<std::string> drawn;
    for (const auto& chart : opened.state["charts"]) {
        drawn.push_back(chart["id"]);
        for (const auto& inside : chart["inside"]) EXPECT_GT(inside.get<int>(), 0) << chart.dump();
    }
    EXPECT_EQ(drawn, (std::vector<std::string>{"g1-throughput", "g1-latency", "g1-agents-agents"}));
}

TEST_F(Conducted, ARateIsATotalOverTheAgentsAndTheThresholdsHoldTheMergedFigures) {
    Agent("gen-a");
    Agent("gen-b");
    const std::string json = Temp("paced.json"), csv = Temp("paced.csv");
    // 1 ns is a p99 nobody meets: the merged figures miss it, and conduct ends as one run would.
    auto conduct =
        Conduct(json, "2s", {"--rate", "2k", "--max-p99", "1ns", "--max-errors", "0", "--csv", csv});
    ASSERT_EQ(conduct->Wait(60000), 6) << conduct->Out() << conduct->Err();
    const Json merged = Parse(json);
    const Json ownA = Parse(Temp("paced.gen-a.json"));
    EXPECT_EQ(ownA["rate"]["target_per_s"].get<double>(), 1000) << "each agent its share";
    EXPECT_EQ(merged["rate"]["target_per_s"].get<double>(), 2000);
    EXPECT_TRUE(merged["rate"]["held"].get<bool>()) << merged["rate"].dump();
    ASSERT_EQ(merged["thresholds_missed"].size(), 1u) << merged["thresholds_missed"].dump();
    EXPECT_NE(merged["thresholds_missed"][0].get<std::string>().find("latency p99"), std::string::npos);
    EXPECT_NE(conduct->Err().find("[conduct] threshold missed: latency p99"), std::string::npos)
        << conduct->Err();
    // The merged text has a single run's lines, the target among them.
    for (const char* line :
         {"[conduct] target rate        2000/s over 4 senders", "[conduct] achieved rate",
          "[conduct] latency from", "[conduct] service time p99", "[conduct] errors             0",
          "[conduct] serve serve-a", "[conduct] live messages      0"})
        EXPECT_NE(conduct->Out().find(line), std::string::npos) << line << "\n" << conduct->Out();
    const std::string series = ReadFile(csv);
    EXPECT_NE(series.find(",target_per_s\n"), std::string::npos) << series;
}

TEST_F(Conducted, AnAgentKilledMidRunIsNamedAndTheOthersAreMerged) {
    Process* a = Agent("gen-a");
    Process* b = Agent("gen-b");
    const std::string json = Temp("killed.json");
    auto conduct = Conduct(json, "6");
    // Killed once the run is under way: the first progress line is out.
    ASSERT_TRUE(WaitUntil([&] { return conduct->Err().find("2/2 agents") != std::string::npos; }, 30000))
        << conduct->Err();
    b->Signal(SIGKILL);
    EXPECT_EQ(conduct->Wait(60000), 8) << conduct->Out() << conduct->Err();
    EXPECT_EQ(a->Wait(), 0) << a->Err();
    b->Wait();

    // Named on the line that says what became of it.
    const std::string out = conduct->Out();
    const size_t line = out.find("agent gen-b ");
    ASSERT_NE(line, std::string::npos) << out;
    const std::string said = out.substr(line, out.find('\n', line) - line);
    EXPECT_NE(said.find("did not finish: vanished"), std::string::npos) << out;
    EXPECT_NE(conduct->Out().find("1 of 2 agents merged"), std::string::npos) << conduct->Out();
    const Json merged = Parse(json);
    const Json ownA = Parse(Temp("killed.gen-a.json"));
    EXPECT_GT(Count(ownA, "answered"), 0u);
    EXPECT_EQ(Count(merged, "answered"), Count(ownA, "answered"));
    ASSERT_EQ(merged["conduct"]["missing"].size(), 1u);
    EXPECT_EQ(merged["conduct"]["missing"][0]["name"], "gen-b");
    EXPECT_EQ(Count(merged["conduct"], "agents_finished"), 1u);
    EXPECT_FALSE(std::ifstream(Temp("killed.gen-b.json")).good());
    Served();
}

TEST_F(Conducted, AServerRestartedUnderTheRunIsWaitedForAndNoAgentIsBlamed) {
    const std::vector<std::string> link = {"--nats-reconnect-wait-ms", "100", "--nats-max-reconnects", "-1"};
    Process* a = Agent("gen-a", link);
    Process* b = Agent("gen-b", link);
    const std::string json = Temp("restart.json");
    auto conduct = Conduct(json, "8", link);
    ASSERT_TRUE(Running(conduct.get())) << conduct->Err();
    // Down for longer than --silence (3 s): the agents' silence is the conductor's own outage.
    m_server.Stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(4000));
    ASSERT_TRUE(m_server.Start({"--user", "load", "--pass", kSecret}));
    EXPECT_EQ(conduct->Wait(60000), 0) << conduct->Out() << conduct->Err();
    // The agents' control links reconnected during their runs: their threads still all ended.
    EXPECT_EQ(a->Wait(), 0) << a->Err();
    EXPECT_EQ(b->Wait(), 0) << b->Err();
    EXPECT_NE(conduct->Err().find("lost its connection to the NATS server"), std::string::npos)
        << conduct->Err();
    EXPECT_NE(conduct->Err().find("asking the agents for what was missed"), std::string::npos)
        << conduct->Err();
    EXPECT_EQ(conduct->Out().find("vanished"), std::string::npos) << conduct->Out();

    const Json merged = Parse(json);
    uint64_t answered = 0;
    for (const char* name : {"gen-a", "gen-b"}) {
        const Json own = Parse(Temp(std::string("restart.") + name + ".json"));
        EXPECT_GE(Count(own, "nats", "reconnects"), 1u) << name;
        EXPECT_EQ(Count(own, "threads_left"), 0u) << name;
        ExpectSettled(own, name);
        answered += Count(own, "answered");
    }
    EXPECT_EQ(Count(merged, "answered"), answered);
    ExpectSettled(merged, "merged");
    Served();
}

TEST_F(Conducted, AConductorKilledMidRunLeavesTheAgentsFilesAndCollectMergesThem) {
    Process* a = Agent("gen-a");
    Process* b = Agent("gen-b");
    const std::string json = Temp("gone.json");
    // Short bounds: the agents hold their results for the conductor 5 s.
    auto conduct = Conduct(json, "3", {"--link-wait", "1", "--result-wait", "1"});
    ASSERT_TRUE(Running(conduct.get())) << conduct->Err();
    const std::string err = conduct->Err();
    const size_t at = err.find("test ");
    ASSERT_NE(at, std::string::npos) << err;
    const std::string run = err.substr(at + 5, err.find(' ', at + 5) - at - 5);
    conduct->Signal(SIGKILL);
    conduct->Wait();
    EXPECT_EQ(a->Wait(30000), 0) << a->Err();
    EXPECT_EQ(b->Wait(30000), 0) << b->Err();
    EXPECT_FALSE(std::ifstream(json).good());

    uint64_t answered = 0;
    for (const char* name : {"gen-a", "gen-b"}) {
        const std::string kept = Temp("kept") + "/" + run + "." + name;
        const Json own = Parse(kept + ".json");
        EXPECT_EQ(own["conduct"]["run_id"], run);
        EXPECT_TRUE(own["conduct"]["clock_offset_ns"].is_number_integer()) << own["conduct"].dump();
        EXPECT_TRUE(std::ifstream(kept + ".csv").good()) << kept;
        answered += Count(own, "answered");
    }
    EXPECT_GT(answered, 0u);
    const std::string collected = Temp("collected.json");
    Process collect(PLEXA_HOST_BIN,
                    {"conduct", "--collect", run, "--results", Temp("kept"), "--json", collected});
    ASSERT_EQ(collect.Wait(), 0) << collect.Err() << collect.Out();
    const Json merged = Parse(collected);
    EXPECT_EQ(Count(merged, "answered"), answered);
    EXPECT_EQ(Count(merged["conduct"], "agents_finished"), 2u);
    ExpectSettled(merged, "collected");
    // A run nobody kept, and a run id that would lead out of the folder, are refused.
    for (const char* wrong : {"0000000000000000", "../kept"}) {
        Process refused(PLEXA_HOST_BIN, {"conduct", "--collect", wrong, "--results", Temp("kept")});
        EXPECT_EQ(refused.Wait(), 2) << refused.Err();
    }
    Served();
}

namespace {

// conduct --sweep's arguments over the two agents: short steps, the plan as given.
std::vector<std::string> SweepArgs(const std::string& json, const std::vector<std::string>& plan) {
    std::vector<std::string> args = {"conduct",
                                     std::string(PLEXA_SOURCE_DIR) + "/examples/async.xml",
                                     "--nats",
                                     "--agents",
                                     "2",
                                     "--sweep",
                                     "--warmup",
                                     "0.5s",
                                     "--step-duration",
                                     "1s",
                                     "--start-delay",
                                     "0.5s",
                                     "--json",
                                     json};
    args.insert(args.end(), plan.begin(), plan.end());
    return args;
}

}  // namespace

// The mechanics, whatever the machine holds: every step ordered to both agents
// at half its rate, merged from their summaries, and the search's choices
// (the next rate, the knee) those of the merged steps.
TEST_F(Conducted, ASweepSplitsEachStepsRateOverTheAgentsAndPicksTheKneeFromTheMergedSteps) {
    Process* a = Agent("gen-a");
    Process* b = Agent("gen-b");
    const std::string json = Temp("sweep.json"), report = Temp("sweep.html");
    Process conduct(PLEXA_HOST_BIN,
                    SweepArgs(json, {"--from", "400", "--to", "2000", "--step", "800", "--max-p99", "10s",
                                     "--report", report}),
                    m_env);
    const int status = conduct.Wait(120000);
    const Json doc = Parse(json);
    const Json& sweep = doc["sweep"];
    const double knee = sweep["knee_per_s"].get<double>();
    ASSERT_EQ(status, knee > 0 ? 0 : 6) << conduct.Out() << conduct.Err();
    EXPECT_EQ(a->Wait(), 0) << a->Err();
    EXPECT_EQ(b->Wait(), 0) << b->Err();
    EXPECT_EQ(doc["format"], "plexa-host sweep 1");
    EXPECT_EQ(sweep["bound_p99_ns"], 10'000'000'000ull);

    const Json& steps = sweep["steps"];
    const Json& records = doc["conduct"]["steps"];
    ASSERT_GE(steps.size(), 1u) << doc.dump();
    ASSERT_EQ(records.size(), steps.size());
    const std::string run = doc["conduct"]["run_id"];
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        const Json& step = steps[i];
        EXPECT_EQ(records[i]["run_id"], run + "-" + std::to_string(i + 1));
        EXPECT_EQ(records[i]["agents_merged"], 2);
        double achieved = 0;
        bool held = true;
        for (const char* name : {"gen-a", "gen-b"}) {
            const Json own =
                Parse(Temp("kept") + "/" + run + "-" + std::to_string(i + 1) + "." + name + ".json");
            EXPECT_EQ(own["rate"]["target_per_s"].get<double>() * 2, step["target_per_s"].get<double>())
                << name;
            achieved += own["rate"]["achieved_per_s"].get<double>();
            held = held && own["rate"]["held"].get<bool>();
        }
        EXPECT_NEAR(step["achieved_per_s"].get<double>(), achieved, 0.01) << "the agents' rates summed";
        EXPECT_EQ(step["held"].get<bool>(), held) << "held when every agent held its share";
    }
    // The search, fed the merged steps' figures, asks for the same rates and names the same knee.
    plexa_host::SweepPlan plan;
    plan.fromPerSecond = 400;
    plan.toPerSecond = 2000;
    plan.stepPerSecond = 800;
    plan.boundP99Seconds = 10;
    size_t next = 0;
    const plexa_host::SweepResult replayed =
        plexa_host::SearchKnee(plan,
                               [&](double rate, plexa_host::SweepStep* s) {
                                   if (next >= steps.size()) return false;
                                   const Json& step = steps[next++];
                                   EXPECT_EQ(rate, step["target_per_s"].get<double>()) << next;
                                   s->held = step["held"];
                                   s->p99Ns = step["p99_ns"];
                                   return true;
                               },
                               {});
    EXPECT_EQ(next, steps.size());
    EXPECT_EQ(replayed.kneePerSecond, knee);
    for (size_t i = 0; i < steps.size(); ++i)
        EXPECT_EQ(replayed.steps[i].withinBound, steps[i]["within_bound"].get<bool>()) << i;

    // The table as sweep prints it: a line per step as it ends, then every step and the knee.
    const std::string out = conduct.Out();
    EXPECT_NE(out.find("[conduct] step phase     target    reached   held p99"), std::string::npos) << out;
    EXPECT_NE(out.find("[conduct] 1    rise      400/s"), std::string::npos) << out;
    EXPECT_NE(out.find("[conduct] knee: "), std::string::npos) << out;
    std::istringstream lines(out + conduct.Err());
    for (std::string line; std::getline(lines, line);) EXPECT_LE(Columns(line), 80u) << line;
    EXPECT_NE(child_process::ReadFile(report).find("sweep of rates"), std::string::npos);
    Served();
}

TEST_F(Conducted, AnAgentKilledMidSweepStopsItWithTheStepsSoFarWritten) {
    Process* a = Agent("gen-a");
    Process* b = Agent("gen-b");
    const std::string json = Temp("sweep_killed.json");
    Process conduct(PLEXA_HOST_BIN,
                    SweepArgs(json, {"--from", "400", "--to", "4000", "--step", "400", "--max-p99", "10s",
                                     "--result-wait", "2"}),
                    m_env);
    ASSERT_TRUE(
        WaitUntil([&] { return conduct.Out().find("[conduct] 1    rise") != std::string::npos; }, 60000))
        << conduct.Out() << conduct.Err();
    b->Signal(SIGKILL);
    EXPECT_EQ(conduct.Wait(60000), 8) << conduct.Out() << conduct.Err();
    // The other is told the sweep is done, and ends.
    EXPECT_EQ(a->Wait(), 0) << a->Err();
    b->Wait();
    EXPECT_NE(conduct.Err().find("agent gen-b"), std::string::npos) << conduct.Err();
    EXPECT_NE(conduct.Err().find("the sweep stops"), std::string::npos) << conduct.Err();
    const Json doc = Parse(json);
    EXPECT_GE(doc["sweep"]["steps"].size(), 1u) << doc.dump();
    EXPECT_NE(doc["conduct"]["stopped"].get<std::string>().find("agent gen-b"), std::string::npos)
        << doc.dump();
    EXPECT_EQ(doc["sweep"]["knee_per_s"], 0.0) << "no knee is named from a sweep cut short";
    EXPECT_EQ(doc["sweep"]["cut_short"], true);
    EXPECT_NE(conduct.Out().find("knee: not known: the sweep stopped"), std::string::npos) << conduct.Out();
    Served();
}

// The reader that ships with Debian's HdrHistogram (as the single run's test
// uses it) reads the merged log with the merged summary's count.
TEST_F(Conducted, TheMergedHistogramLogIsReadByAnIndependentReaderWithTheMergedCount) {
    const std::string java = PLEXA_JAVA, jar = PLEXA_HDR_JAR;
    if (java.empty() || jar.empty()) {
        const std::string missing =
            "no Java runtime or HdrHistogram jar (packages openjdk-17-jdk-headless, "
            "libhdrhistogram-java; scripts/deps.sh installs them)";
        if (std::getenv("CI") != nullptr) FAIL() << missing;
        GTEST_SKIP() << missing;
    }
    Agent("gen-a");
    Agent("gen-b");
    const std::string json = Temp("hdr.json"), log = Temp("hdr.hlog");
    auto conduct = Conduct(json, "2", {"--hdr-log", log});
    ASSERT_EQ(conduct->Wait(60000), 0) << conduct->Out() << conduct->Err();
    const Json merged = Parse(json);
    const std::string run = merged["conduct"]["run_id"];
    for (const char* name : {"gen-a", "gen-b"})
        EXPECT_TRUE(std::ifstream(Temp("kept") + "/" + run + "." + name + ".hlog").good()) << name;

    Process reader(
        java.c_str(),
        {"-cp", jar, std::string(PLEXA_SOURCE_DIR) + "/tests/cli/hdr_reader/HdrLogRead.java", log});
    ASSERT_EQ(reader.Wait(120000), 0) << reader.Err();
    std::map<std::string, double> read;
    std::istringstream out(reader.Out());
    for (std::string key; out >> key;) out >> read[key];
    EXPECT_GE(read["intervals"], 2) << reader.Out();
    EXPECT_EQ(read["samples"], merged["latency_ns"]["samples"].get<double>()) << reader.Out();
    EXPECT_GT(read["samples"], 0) << reader.Out();
    const double p99 = merged["latency_ns"]["p99"].get<double>();
    EXPECT_NEAR(read["p99"], p99, p99 / 128 + 1) << reader.Out();
    // The agents' kept logs give the same merged log when the conductor's is lost.
    const std::string collected = Temp("hdr_collected.hlog");
    Process collect(PLEXA_HOST_BIN, {"conduct", "--collect", run, "--results", Temp("kept"), "--json",
                                     Temp("hdr_collected.json"), "--hdr-log", collected});
    ASSERT_EQ(collect.Wait(), 0) << collect.Err();
    EXPECT_EQ(ReadFile(collected), ReadFile(log));
    Served();
}
