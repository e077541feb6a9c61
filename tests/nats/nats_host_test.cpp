// The real module over NATS: plexa-host (with the bridge wired in as its
// main wires it) against serve processes, as a user runs them on several
// machines.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "host/results/summary_json.h"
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
        a.reset(new Host(
            {"serve", "--nats", server.Url(), "--subject", subject, "--json", jsonA, "--name", "serve-a"}));
        b.reset(new Host(
            {"serve", "--nats", server.Url(), "--subject", subject, "--json", jsonB, "--name", "serve-b"}));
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
    // A clean run has no link faults: the bridge's own close is not one.
    EXPECT_EQ(Get(summary, "nats", "disconnects"), 0);
    EXPECT_EQ(Get(summary, "nats", "reconnects"), 0);
    EXPECT_NE(run.Out().find("reconnects         0 after 0 disconnects"), std::string::npos) << run.Out();
    // The answers broken down by the serve that gave them add up to the whole.
    ASSERT_TRUE(summary.contains("nats") && summary["nats"].contains("hosts") &&
                summary["nats"]["hosts"].is_array());
    const Json& hosts = summary["nats"]["hosts"];
    double perHost = 0, samples = 0;
    std::vector<std::string> names;
    for (const Json& h : hosts) {
        names.push_back(h.value("name", std::string()));
        perHost += Get(h, "answered");
        samples += Get(h, "latency_ns", "samples");
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"serve-a", "serve-b"}));
    EXPECT_EQ(perHost, Get(summary, "nats", "answered"));
    EXPECT_EQ(samples, Get(summary, "latency_ns", "samples"));
    EXPECT_NE(run.Out().find("serve serve-a"), std::string::npos) << run.Out();
    // The bridge's figures reach the host's summary, every one of them.
    EXPECT_NE(run.Out().find("refused, no link   0"), std::string::npos) << run.Out();
}

INSTANTIATE_TEST_SUITE_P(Examples, NatsHostModes, testing::Values("async.xml", "sync.xml"));

TEST(NatsHost, ARateThroughTheBridgeReportsTheLatencyFromTheIntendedStartBesideTheRoundTrips) {
    NatsServer server;
    NATS_TEST_REQUIRE_SERVER(server);
    const std::string subject = UniqueSubject("rate");
    Serves serves(server, subject, "rate");
    ASSERT_TRUE(serves.Ready());

    const std::string json = Temp("rate_run.json");
    std::vector<std::string> args = RunArgs("sync.xml", server, subject, json, "2");
    args.insert(args.end(), {"--rate", "2000"});
    Host run(args);
    ASSERT_EQ(run.Wait(60000), 0) << run.Err() << run.Out();
    serves.StopAndCount();

    Json summary = Parse(json);
    EXPECT_EQ(Get(summary, "rate", "target_per_s"), 2000);
    EXPECT_EQ(Get(summary, "rate", "senders"), 4) << "sync.xml runs four senders";
    EXPECT_GT(Get(summary, "rate", "started"), 0);
    EXPECT_EQ(summary.value("latency_kind", std::string()), "NATS round trip from the intended start");
    // The same requests in both, the registration in neither.
    EXPECT_EQ(Get(summary, "latency_ns", "samples"), Get(summary, "answered"));
    EXPECT_EQ(Get(summary, "service_time_ns", "samples"), Get(summary, "answered"));
    // Each request's latency from its slot is at least its round trip, so every percentile is too.
    for (const char* p : {"p50", "p90", "p99", "max"})
        EXPECT_GE(Get(summary, "latency_ns", p), Get(summary, "service_time_ns", p)) << p;
    // The line goes on under its value past the console's width.
    EXPECT_NE(run.Out().find("latency measured   from the intended start to the reply through\n"
                             "[plexa-host]                    NATS"),
              std::string::npos)
        << run.Out();
}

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
    EXPECT_EQ(Get(summary, "nats", "disconnects"), Get(summary, "nats", "reconnects"));
    EXPECT_GT(Get(summary, "nats", "disconnected_s"), 0);
    EXPECT_EQ(Get(summary, "live_messages"), 0);
    // The outage is told as it happens, its refusals once a second.
    EXPECT_NE(run.Err().find("NATS: disconnected from"), std::string::npos) << run.Err();
    EXPECT_NE(run.Err().find("NATS: reconnected to"), std::string::npos) << run.Err();
    EXPECT_NE(run.Err().find("requests refused in second"), std::string::npos) << run.Err();
    // The seconds of the run show the reconnect, and hold every answer: the last part-second too.
    double reconnects = 0, answered = 0;
    for (const Json& second : summary["nats"]["per_second"]) {
        answered += second.at(0).get<double>();
        reconnects += second.at(4).get<double>();
    }
    EXPECT_EQ(reconnects, Get(summary, "nats", "reconnects"));
    EXPECT_EQ(answered, Get(summary, "nats", "answered"));
    EXPECT_EQ(summary["nats"]["per_second"].size(), summary["series"].size());
    // Through the reconnect the run's threads all ended; the client library's are not the run's.
    EXPECT_EQ(Get(summary, "threads_left"), 0);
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

// The connection closed for good (reconnects used up) ends both sides with
// status 5 and a summary that says why, instead of refusing for the rest of
// the run; the client's refusal lines stay few.
TEST(NatsHost, ReconnectsUsedUpEndTheRunAndServeWithTheirStatus) {
    NatsServer server;
    NATS_TEST_REQUIRE_SERVER(server);
    const std::string subject = UniqueSubject("lost");
    const std::string serveJson = Temp("lost_serve.json"), json = Temp("lost_run.json");
    const std::vector<std::string> fewReconnects = {"--nats-max-reconnects", "2", "--nats-reconnect-wait-ms",
                                                    "100"};
    std::vector<std::string> serveArgs = {"serve", "--nats", server.Url(), "--subject",
                                          subject, "--json", serveJson};
    serveArgs.insert(serveArgs.end(), fewReconnects.begin(), fewReconnects.end());
    Host serve(serveArgs);
    ASSERT_TRUE(serve.WaitReady()) << serve.Err();
    std::vector<std::string> args = RunArgs("async.xml", server, subject, json, "30");
    args.insert(args.end(), fewReconnects.begin(), fewReconnects.end());
    Host run(args);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    server.Stop();
    const auto stopped = std::chrono::steady_clock::now();
    EXPECT_EQ(run.Wait(60000), 5) << run.Err();
    EXPECT_EQ(serve.Wait(60000), 5) << serve.Err();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(15)) << "the run went on";

    Json summary = Parse(json);
    EXPECT_EQ(summary.value("stopped_by", std::string()), "NATS connection closed for good");
    EXPECT_TRUE(summary["nats"].value("lost", false));
    EXPECT_EQ(Get(summary, "nats", "disconnects"), 1);
    EXPECT_GT(Get(summary, "nats", "disconnected_s"), 0);
    EXPECT_EQ(Get(summary, "live_messages"), 0);
    // A refusal waits a little for the link, so a sender does not spin:
    // 2 senders for under a second give a few dozen, not millions.
    const std::string out = run.Out();
    size_t lines = 0;
    for (size_t at = out.find("TransferMsg err"); at != std::string::npos;
         at = out.find("TransferMsg err", at + 1))
        ++lines;
    EXPECT_EQ(static_cast<double>(lines), Get(summary, "nats", "refused"));
    EXPECT_LT(lines, 500u);
    EXPECT_NE(run.Err().find("closed for good"), std::string::npos) << run.Err();
    Json served = Parse(serveJson);
    EXPECT_EQ(served.value("stopped_by", std::string()), "connection closed for good");
    EXPECT_EQ(Get(served, "disconnects"), 1);
    EXPECT_TRUE(served.value("lost", false));
}

TEST(NatsHost, AServerDownAtTheStartIsNotAWrongCommandLine) {
    NatsServer server;
    NATS_TEST_REQUIRE_SERVER(server);
    const std::string url = server.Url();
    server.Stop();
    Host run(RunArgs("sync.xml", server, "plexa.nobody", Temp("down_at_start.json"), "1"));
    EXPECT_EQ(run.Wait(60000), 5) << run.Err();
    EXPECT_NE(run.Err().find("cannot connect"), std::string::npos) << run.Err();
    Host serve({"serve", "--nats", url});
    EXPECT_EQ(serve.Wait(60000), 3) << serve.Err();
}

// serve's --answer faults as the bridge sees them: a refusal comes back
// marked and counted apart, a drop becomes a time-out; both sides agree.
TEST(NatsHost, ServeFaultsAndItsPendingLimitAreCountedAlikeOnBothSides) {
    NatsServer server;
    NATS_TEST_REQUIRE_SERVER(server);
    struct Case {
        const char* name;
        std::vector<std::string> serveArgs;
        const char* serveCount;  // serve's count of the fault, and the bridge's counts of it
        std::vector<const char*> bridgeCounts;
    };
    const Case cases[] = {
        {"refuse", {"--answer", "refuse_every=50"}, "refused", {"refused_by_serve"}},
        // A drop is a time-out, or still open when the run stops.
        {"drop", {"--answer", "drop_every=200", "--answer", "seed=3"}, "dropped", {"timed_out"}},
        {"pending",
         {"--answer", "processing_ms=1", "--max-pending", "8"},
         "refused_pending",
         {"refused_by_serve"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string subject = UniqueSubject(c.name);
        const std::string serveJson = Temp(std::string(c.name) + "_serve.json");
        std::vector<std::string> serveArgs = {"serve",  "--nats",  server.Url(), "--subject", subject,
                                              "--json", serveJson, "--name",     "faulty"};
        serveArgs.insert(serveArgs.end(), c.serveArgs.begin(), c.serveArgs.end());
        Host serve(serveArgs);
        ASSERT_TRUE(serve.WaitReady()) << serve.Err();
        const std::string json = Temp(std::string(c.name) + "_run.json");
        // Time-outs well above a full window's round trip, also under a
        // sanitizer: a time-out is then a drop.
        std::vector<std::string> args = RunArgs("async.xml", server, subject, json, "3");
        args.insert(args.end(), {"--nats-timeout-ms", "1000", "--warmup", "0"});
        Host run(args);
        // Refusals over the pending limit come back at once and keep serve's
        // queue full, so on a slow machine (a sanitizer's) nearly every
        // request is refused and the run may measure no answer (exit 7);
        // what this test checks is that both sides count alike.
        const int status = run.Wait(60000);
        if (std::string(c.name) == "pending" && status == 7) {
            EXPECT_NE(run.Err().find("measured nothing"), std::string::npos) << run.Err();
        } else {
            ASSERT_EQ(status, 0) << run.Err() << run.Out();
        }
        serve.Signal(SIGINT);
        ASSERT_EQ(serve.Wait(), 0) << serve.Err();
        Json summary = Parse(json), served = Parse(serveJson);
        // Every request published reached the serve, which answered it or
        // met its fault: exact on serve's side.
        const double faults = Get(served, c.serveCount);
        EXPECT_GT(faults, 0);
        EXPECT_EQ(Get(summary, "nats", "published"), Get(served, "served") + faults);
        // The bridge saw each of them, apart from those whose answer was
        // still on its way when the run stopped (open at stop).
        double bridgeSide = 0;
        for (const char* key : c.bridgeCounts) bridgeSide += Get(summary, "nats", key);
        EXPECT_GT(bridgeSide, 0);
        EXPECT_LE(bridgeSide, faults + Get(summary, "nats", "open_at_stop"));
        EXPECT_GE(bridgeSide + Get(summary, "nats", "open_at_stop"), faults);
        EXPECT_EQ(Get(summary, "live_messages"), 0);
        const Json& host = summary["nats"]["hosts"].at(0);
        EXPECT_EQ(host.value("name", std::string()), "faulty");
        EXPECT_EQ(Get(host, "refused"), Get(summary, "nats", "refused_by_serve"));
    }
    Host wrong({"serve", "--nats", server.Url(), "--answer", "workers=2"});
    EXPECT_EQ(wrong.Wait(), 2) << wrong.Err();
    Host typo({"serve", "--nats", server.Url(), "--answer", "drop_evry=2"});
    EXPECT_EQ(typo.Wait(), 2) << typo.Err();
    Host badName({"serve", "--nats", server.Url(), "--name", "two.tokens"});
    EXPECT_EQ(badName.Wait(), 2) << badName.Err();
}

TEST(NatsHost, ASweepRunsEveryStepThroughTheBridgeAndTakesNoRunOptionOfPlexaHosts) {
    NatsServer server;
    NATS_TEST_REQUIRE_SERVER(server);
    const std::string subject = UniqueSubject("sweep");
    Serves serves(server, subject, "sweep");
    ASSERT_TRUE(serves.Ready());

    const std::string json = Temp("sweep.json");
    const std::vector<std::string> sweep = {"sweep",
                                            Example("async.xml"),
                                            "--nats",
                                            server.Url(),
                                            "--subject",
                                            subject,
                                            "--from",
                                            "500",
                                            "--to",
                                            "1000",
                                            "--step",
                                            "500",
                                            "--max-p99",
                                            "10s",
                                            "--step-duration",
                                            "1s",
                                            "--warmup",
                                            "0.5s",
                                            "--json",
                                            json};
    Host run(sweep);
    const int status = run.Wait(60000);
    const Json doc = Parse(json);
    ASSERT_EQ(status, Get(doc, "sweep", "knee_per_s") > 0 ? 0 : 6) << run.Err() << run.Out();
    ASSERT_GE(doc["sweep"]["steps"].size(), 1u) << doc.dump();
    // Every step's requests went to the serves: each run starts with its own registration.
    const double served = serves.StopAndCount();
    double asked = 0;
    for (const Json& step : doc["sweep"]["steps"]) asked += step["achieved_per_s"].get<double>() * 1.0;
    EXPECT_GE(served, asked + doc["sweep"]["steps"].size()) << doc.dump();

    // A run's own option is not a sweep's, also where it would fall through to plexa-host's.
    std::vector<std::string> withDuration = sweep;
    withDuration.insert(withDuration.end(), {"--duration", "3"});
    Host refused(withDuration);
    EXPECT_EQ(refused.Wait(), 2);
    EXPECT_NE(refused.Err().find("sweep: --duration is not one of sweep's options"), std::string::npos)
        << refused.Err();
}
