// One test on several agents driven by one conductor, as processes of
// plexa-host against a NATS server of the test's own and two serves: the
// merged counts are the sums of the agents' and what the serves answered;
// an agent killed mid-run is named and the others are still merged.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "host/results/summary_json.h"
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

    Process* Agent(const std::string& name) {
        m_agents.push_back(std::make_unique<Process>(
            PLEXA_HOST_BIN, std::vector<std::string>{"agent", "--nats", "--name", name, "--wait", "60"},
            m_env));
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
