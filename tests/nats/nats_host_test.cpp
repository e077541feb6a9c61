// The real module over NATS: plexa-host (with the bridge wired in as its
// main wires it) against serve processes, as a user runs them on several
// machines.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "host/run/summary_json.h"
#include "nats_process.h"

using namespace nats_test;
using plexa_host::Json;

namespace {

class Host : public Process {
public:
    explicit Host(const std::vector<std::string>& args, const std::vector<std::string>& env = {})
        : Process(PLEXA_HOST_BIN, args, env) {}
};

std::string Temp(const std::string& name) {
    return testing::TempDir() + "/nats_host_" + std::to_string(getpid()) + "_" + name;
}

std::string Example(const char* name) { return std::string(PLEXA_SOURCE_DIR) + "/examples/" + name; }

Json Parse(const std::string& path) {
    Json v;
    std::string error;
    EXPECT_TRUE(plexa_host::ReadJsonFile(path, &v, &error)) << error << "\n" << ReadFile(path);
    return v;
}

double Get(const Json& v, const char* a, const char* b = nullptr) {
    const Json* x = v.is_object() && v.contains(a) ? &v[a] : nullptr;
    if (x != nullptr && b != nullptr) x = x->is_object() && x->contains(b) ? &(*x)[b] : nullptr;
    EXPECT_TRUE(x != nullptr && x->is_number()) << a << (b ? std::string(".") + b : "");
    return x != nullptr && x->is_number() ? x->get<double>() : -1;
}

struct Serves {
    std::unique_ptr<Host> a, b;
    std::string jsonA, jsonB;
    Serves(const NatsServer& server, const std::string& subject, const std::string& tag) {
        jsonA = Temp(tag + "_serve_a.json");
        jsonB = Temp(tag + "_serve_b.json");
        a.reset(new Host({"serve", "--nats", server.Url(), "--subject", subject, "--json", jsonA}));
        b.reset(new Host({"serve", "--nats", server.Url(), "--subject", subject, "--json", jsonB}));
    }
    bool Ready() { return a->WaitReady() && b->WaitReady(); }
    // Stops both and gives what they served together.
    double StopAndCount() {
        a->Signal(SIGINT);
        b->Signal(SIGINT);
        EXPECT_EQ(a->Wait(), 0) << "signal " << a->EndSignal() << "\n" << a->Out() << a->Err();
        EXPECT_EQ(b->Wait(), 0) << "signal " << b->EndSignal() << "\n" << b->Out() << b->Err();
        double sa = Get(Parse(jsonA), "served"), sb = Get(Parse(jsonB), "served");
        EXPECT_GT(sa, 0) << "the queue group gave serve A nothing";
        EXPECT_GT(sb, 0) << "the queue group gave serve B nothing";
        return sa + sb;
    }
};

std::vector<std::string> RunArgs(const char* chain, const NatsServer& server, const std::string& subject,
                                 const std::string& json, const char* seconds) {
    return {Example(chain), "--duration", seconds,  "--nats", server.Url(),
            "--subject",    subject,      "--json", json,     "--no-progress"};
}

}  // namespace

class NatsHostModes : public testing::TestWithParam<const char*> {};

TEST_P(NatsHostModes, EveryRequestIsAnsweredOnceAndTheServeCountsAddUp) {
    NatsServer server;
    NATS_TEST_REQUIRE_SERVER(server);
    const std::string subject = UniqueSubject("host");
    Serves serves(server, subject, GetParam());
    ASSERT_TRUE(serves.Ready());

    const std::string json = Temp(std::string(GetParam()) + "_run.json");
    Host run(RunArgs(GetParam(), server, subject, json, "2"));
    ASSERT_EQ(run.Wait(60000), 0) << run.Err() << run.Out();
    double served = serves.StopAndCount();

    Json summary = Parse(json);
    EXPECT_GT(Get(summary, "answered"), 0);
    EXPECT_EQ(Get(summary, "live_messages"), 0);
    EXPECT_EQ(Get(summary, "nats", "timed_out"), 0);
    EXPECT_EQ(Get(summary, "nats", "late"), 0);
    EXPECT_EQ(Get(summary, "nats", "open_at_stop"), 0);
    EXPECT_EQ(Get(summary, "nats", "registrations"), 1);
    // Every request the serves answered came back once: delivered, or
    // settled while the client stopped.
    EXPECT_EQ(served, Get(summary, "nats", "answered") + Get(summary, "nats", "answered_at_stop"));
    EXPECT_EQ(Get(summary, "nats", "published"), served);
    // The throughput counts real answers only; registration apart.
    EXPECT_EQ(Get(summary, "answered"), Get(summary, "nats", "answered") - 1);
    EXPECT_EQ(Get(summary, "latency_ns", "samples"), Get(summary, "nats", "answered"));
    EXPECT_NE(run.Err().find("NATS nats://127.0.0.1"), std::string::npos) << run.Err();
}

INSTANTIATE_TEST_SUITE_P(Examples, NatsHostModes, testing::Values("async.xml", "sync.xml"));

TEST(NatsHost, AServeHungMidRunCostsTimeOutsAndTheRunStillEnds) {
    NatsServer server;
    NATS_TEST_REQUIRE_SERVER(server);
    const std::string subject = UniqueSubject("hung");
    Serves serves(server, subject, "hung");
    ASSERT_TRUE(serves.Ready());

    const std::string json = Temp("hung_run.json");
    std::vector<std::string> args = RunArgs("async.xml", server, subject, json, "4");
    args.insert(args.end(), {"--nats-timeout-ms", "300"});
    Host run(args);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    serves.a->Signal(SIGSTOP);
    ASSERT_EQ(run.Wait(60000), 0) << run.Err() << run.Out();
    serves.a->Signal(SIGCONT);
    serves.StopAndCount();

    Json summary = Parse(json);
    EXPECT_GT(Get(summary, "nats", "timed_out"), 0);
    EXPECT_GT(Get(summary, "answered"), 0);
    EXPECT_EQ(Get(summary, "live_messages"), 0);
    EXPECT_NE(run.Out().find("timed out"), std::string::npos) << run.Out();
}

TEST(NatsHost, TheBridgeRefusesWhileTheServerIsDownAndGoesOnWhenItIsBack) {
    NatsServer server;
    NATS_TEST_REQUIRE_SERVER(server);
    const std::string subject = UniqueSubject("down");
    Serves serves(server, subject, "down");
    ASSERT_TRUE(serves.Ready());

    const std::string json = Temp("down_run.json");
    std::vector<std::string> args = RunArgs("sync.xml", server, subject, json, "5");
    args.insert(args.end(), {"--nats-timeout-ms", "500", "--nats-reconnect-wait-ms", "50",
                             "--nats-max-reconnects", "-1"});
    Host run(args);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    server.Stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    ASSERT_TRUE(server.Start());
    ASSERT_EQ(run.Wait(60000), 0) << run.Err() << run.Out();
    serves.StopAndCount();

    Json summary = Parse(json);
    EXPECT_GT(Get(summary, "nats", "refused"), 0);
    EXPECT_GE(Get(summary, "nats", "reconnects"), 1);
    EXPECT_EQ(Get(summary, "live_messages"), 0);
}

TEST(NatsHost, TwoGeneratorsAtOnceMergeIntoOneSummary) {
    NatsServer server;
    NATS_TEST_REQUIRE_SERVER(server);
    const std::string subject = UniqueSubject("merge");
    Serves serves(server, subject, "merge");
    ASSERT_TRUE(serves.Ready());

    const std::string jsonA = Temp("gen_a.json"), jsonB = Temp("gen_b.json"),
                      merged = Temp("gen_merged.json");
    Host a(RunArgs("async.xml", server, subject, jsonA, "2"));
    // Both asynchronous: merge adds up runs of one test mode only.
    Host b(RunArgs("async.xml", server, subject, jsonB, "2"));
    ASSERT_EQ(a.Wait(60000), 0) << a.Err();
    ASSERT_EQ(b.Wait(60000), 0) << b.Err();
    double served = serves.StopAndCount();

    Host merge({"merge", jsonA, jsonB, "--json", merged});
    ASSERT_EQ(merge.Wait(), 0) << merge.Err();
    EXPECT_NE(merge.Out().find("requests answered"), std::string::npos) << merge.Out();
    Json sa = Parse(jsonA), sb = Parse(jsonB), m = Parse(merged);
    EXPECT_EQ(Get(m, "answered"), Get(sa, "answered") + Get(sb, "answered"));
    EXPECT_EQ(Get(m, "nats", "answered") + Get(m, "nats", "answered_at_stop"), served);
    EXPECT_NEAR(Get(m, "answers_per_s"), Get(sa, "answers_per_s") + Get(sb, "answers_per_s"), 0.01);
    EXPECT_EQ(Get(m, "latency_ns", "samples"),
              Get(sa, "latency_ns", "samples") + Get(sb, "latency_ns", "samples"));
    for (const char* p : {"p50", "p90", "p99", "p99_9"}) {
        double x = Get(sa, "latency_ns", p), y = Get(sb, "latency_ns", p), z = Get(m, "latency_ns", p);
        EXPECT_GE(z, std::min(x, y)) << p;
        EXPECT_LE(z, std::max(x, y)) << p;
    }
    EXPECT_EQ(Get(m, "latency_ns", "max"),
              std::max(Get(sa, "latency_ns", "max"), Get(sb, "latency_ns", "max")));
}

TEST(NatsHost, TheChainFileSelectsTheBridgeAndCredentialsStayHidden) {
    NatsServer server;
    NATS_TEST_REQUIRE_SERVER(server, {"--user", "gen", "--pass", "Sq7-secret"});
    const std::string subject = UniqueSubject("chain");
    const std::string env = "PLEXA_NATS_URL=" + server.UrlWith("gen:Sq7-secret");
    const std::string serveJson = Temp("chain_serve.json");
    Host serve({"serve", "--nats", "--subject", subject, "--json", serveJson}, {env});
    ASSERT_TRUE(serve.WaitReady()) << serve.Err();

    // examples/sync.xml with a <bridge> element; the URL comes from the environment.
    std::string chain = ReadFile(Example("sync.xml"));
    size_t end = chain.rfind("</chain>");
    ASSERT_NE(end, std::string::npos);
    chain.insert(end, "  <bridge subject=\"" + subject + "\" timeout_ms=\"3000\" max_reconnects=\"5\"/>\n");
    const std::string chainFile = Temp("bridge_chain.xml"), json = Temp("chain_run.json");
    std::ofstream(chainFile) << chain;
    Host run({chainFile, "--duration", "1", "--json", json, "--no-progress"}, {env});
    ASSERT_EQ(run.Wait(60000), 0) << run.Err() << run.Out();
    serve.Signal(SIGINT);
    ASSERT_EQ(serve.Wait(), 0) << serve.Err();

    Json summary = Parse(json);
    EXPECT_GT(Get(summary, "answered"), 0);
    EXPECT_EQ(Get(summary, "nats", "timed_out"), 0);
    EXPECT_NE(run.Err().find("NATS nats://***@127.0.0.1"), std::string::npos) << run.Err();
    for (const std::string& text :
         {run.Out(), run.Err(), ReadFile(json), serve.Out(), serve.Err(), ReadFile(serveJson)})
        EXPECT_EQ(text.find("Sq7-secret"), std::string::npos) << text;
}
