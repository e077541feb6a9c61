// serve and merge run as processes: queue groups across processes, Ctrl-C
// summaries that add up, a serve stopped mid-run, credentials kept out of
// every output, and merging summary files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "host/results/summary_json.h"
#include "nats_fake_client.h"
#include "nats_process.h"

using namespace nats_test;
using plexa_host::Json;

namespace {

// plexa-host, run as a user runs it.
class Tool : public Process {
public:
    // Entries in env have the form NAME=value, as the PLEXA_NATS_URL ones below do.
    explicit Tool(const std::vector<std::string>& args, const std::vector<std::string>& env = {})
        : Process(PLEXA_HOST_BIN, args, env) {}
};

// EXPECT, not ASSERT, because a gtest ASSERT cannot be used in a function that returns a value.
// After a failed read the test is marked failed but goes on, and Number copes with whatever value
// comes back.
Json ParseFile(const std::string& path) {
    Json v;
    std::string error;
    EXPECT_TRUE(plexa_host::ReadJsonFile(path, &v, &error)) << error;
    return v;
}

double Number(const Json& v, const char* key) {
    // The order matters: the type is tested before the key, and the key before the lookup, so
    // v[key] is not reached for a missing key.
    const bool there = v.is_object() && v.contains(key) && v[key].is_number();
    EXPECT_TRUE(there) << key;
    // A missing figure has already failed the test; -1 only lets the caller's sums go on.
    return there ? v[key].get<double>() : -1;
}

// Builds a path and creates nothing, which the merge test with does_not_exist.json relies on. The
// process id keeps test programs running at the same time apart, but the same name used twice in
// one program gives the same path.
std::string TempFile(const std::string& name) {
    return testing::TempDir() + "/nats_cli_" + std::to_string(getpid()) + "_" + name;
}

}  // namespace

TEST(NatsServeCommand, TwoProcessesShareTheLoadAndTheirCountsAddUp) {
    NatsServer server;
    NATS_TEST_REQUIRE_SERVER(server);
    const std::string subject = UniqueSubject("procs");
    const std::string jsonA = TempFile("serve_a.json"), jsonB = TempFile("serve_b.json");
    Tool a({"serve", "--nats", server.Url(), "--subject", subject, "--workers", "2", "--json", jsonA});
    Tool b({"serve", "--nats", server.Url(), "--subject", subject, "--json", jsonB});
    // Both must be ready before the first message goes out, because the checks below want each
    // process to have served some of the load.
    ASSERT_TRUE(a.WaitReady()) << a.Err();
    ASSERT_TRUE(b.WaitReady()) << b.Err();

    plexa_host::CMessageFactory factory;
    FakeClient client;
    BridgePtr bridge = MakeBridge(BridgeOn(server.Url(), subject, 20000), factory, client);
    ASSERT_TRUE(bridge);
    // One registration is sent for two processes, and only one of them may get it: their
    // registrations figures have to add up to 1.
    ASSERT_EQ(bridge->Deliver(Registration(factory), &client), 0);
    ASSERT_TRUE(WaitUntil([&] { return client.RegistrationAnswers() == 1; }));
    const int senders = 3, perSender = 400;
    SendWindowed(factory, *bridge, client, senders, perSender, 40);
    // 3 senders with 400 messages each, so 1200 answers are awaited before anything is stopped.
    ASSERT_TRUE(WaitUntil([&] { return client.Total() == senders * perSender; }));
    bridge->Stop();

    // A different signal for each, so that both ways of ending are covered. Each process has to
    // exit with 0 and name its own signal in the summary.
    a.Signal(SIGINT);
    b.Signal(SIGTERM);
    // The JSON files are parsed only after both processes have exited, when their figures are
    // final.
    ASSERT_EQ(a.Wait(), 0) << a.Err();
    ASSERT_EQ(b.Wait(), 0) << b.Err();
    EXPECT_NE(a.Out().find("[serve] summary"), std::string::npos);
    EXPECT_NE(a.Out().find("(SIGINT)"), std::string::npos) << a.Out();
    EXPECT_NE(b.Out().find("(SIGTERM)"), std::string::npos) << b.Out();

    client.ExpectEachAnsweredOnce(senders, perSender);
    Json sa = ParseFile(jsonA), sb = ParseFile(jsonB);
    // The two sides count separately: what the processes say they served against what the bridge
    // saw answered.
    EXPECT_EQ(Number(sa, "served") + Number(sb, "served"), static_cast<double>(bridge->Stats().answered));
    EXPECT_EQ(Number(sa, "registrations") + Number(sb, "registrations"), 1);
    EXPECT_GT(Number(sa, "served"), 0);
    EXPECT_GT(Number(sb, "served"), 0);
    for (int s = 0; s < senders; ++s) {
        std::string key = std::to_string(s);
        // A process that got nothing from a sender may have no entry for it, which counts as 0.
        // The split is free, for example 260 and 140, as long as it makes 400.
        const double pa = sa["per_sender"].value(key, 0.0), pb = sb["per_sender"].value(key, 0.0);
        EXPECT_EQ(pa + pb, perSender) << "sender " << s;
    }

    // merge adds the two serve summaries up.
    const std::string merged = TempFile("serve_merged.json");
    Tool merge({"merge", jsonA, jsonB, "--json", merged});
    ASSERT_EQ(merge.Wait(), 0) << merge.Err();
    EXPECT_EQ(Number(ParseFile(merged), "served"), static_cast<double>(bridge->Stats().answered));
}

TEST(NatsServeCommand, AServeStoppedMidRunCostsTimeOutsNotAHang) {
    NatsServer server;
    NATS_TEST_REQUIRE_SERVER(server);
    const std::string subject = UniqueSubject("stopproc");
    const std::string jsonA = TempFile("stop_a.json"), jsonB = TempFile("stop_b.json");
    Tool a({"serve", "--nats", server.Url(), "--subject", subject, "--json", jsonA});
    Tool b({"serve", "--nats", server.Url(), "--subject", subject, "--json", jsonB});
    ASSERT_TRUE(a.WaitReady()) << a.Err();
    ASSERT_TRUE(b.WaitReady()) << b.Err();

    plexa_host::CMessageFactory factory;
    FakeClient client;
    BridgePtr bridge = MakeBridge(BridgeOn(server.Url(), subject, 300), factory, client);
    ASSERT_TRUE(bridge);
    // 1200 messages in all, so the callback below stops serve A once 400 have been sent.
    const int senders = 4, perSender = 300;
    // SIGSTOP: serve A hangs with its connection open, so the server goes on
    // giving it requests, none of which is answered in time.
    std::atomic<bool> stopped{false};
    SendWindowed(factory, *bridge, client, senders, perSender, 25, [&](int sent) {
        // The threshold is tested with >=, so a call with exactly 400 is not needed. The exchange
        // comes second, so the flag flips only once the threshold is reached, and it lets a single
        // caller send the signal.
        if (sent >= senders * perSender / 3 && !stopped.exchange(true)) a.Signal(SIGSTOP);
    });
    // Total includes requests that timed out, so it reaches 1200 although serve A is silent.
    ASSERT_TRUE(WaitUntil([&] { return client.Total() == senders * perSender; }, 60000));
    plexa_nats::BridgeStats during = bridge->Stats();
    EXPECT_GT(during.timed_out, 0u);
    // A request ends as answered or as timed out, never both: 1150 answered would leave 50 timed
    // out.
    EXPECT_EQ(during.answered + during.timed_out, static_cast<uint64_t>(senders * perSender));
    client.ExpectEachAnsweredOnce(senders, perSender);

    // Once it runs again it answers what it held: late, counted, never delivered.
    a.Signal(SIGCONT);
    // Awaited before Stop, while the bridge can still receive the late answers. Equality means
    // that serve A held every request that timed out and answered each of them in the end.
    ASSERT_TRUE(WaitUntil([&] { return bridge->Stats().late == during.timed_out; }));
    bridge->Stop();
    a.Signal(SIGINT);
    b.Signal(SIGINT);
    ASSERT_EQ(a.Wait(), 0) << a.Err();
    ASSERT_EQ(b.Wait(), 0) << b.Err();
    // Repeated after the late answers came in: had one been delivered, its sender would now have a
    // second answer.
    client.ExpectEachAnsweredOnce(senders, perSender);
    EXPECT_EQ(client.TimedOut(), during.timed_out);
    plexa_nats::BridgeStats after = bridge->Stats();
    // Serve A counts the late answers as served too, so the bridge's answered figure alone would
    // fall short by that number.
    EXPECT_EQ(after.answered + after.late,
              Number(ParseFile(jsonA), "served") + Number(ParseFile(jsonB), "served"));
    // No message may stay allocated, including those of requests that timed out.
    EXPECT_TRUE(WaitUntil([&] { return factory.LiveMessageCount() == 0; }));
}

TEST(NatsServeCommand, CredentialsInTheUrlAppearInNoOutput) {
    NatsServer server;
    NATS_TEST_REQUIRE_SERVER(server, {"--user", "alice", "--pass", "Pw0rd-x9"});
    const std::string subject = UniqueSubject("creds");
    const std::string json = TempFile("creds.json");
    // Once on the command line, once from the environment.
    Tool direct({"serve", "--nats", server.UrlWith("alice:Pw0rd-x9"), "--subject", subject, "--json", json});
    // Here --nats is given without a value, and the URL comes from the variable.
    Tool fromEnv({"serve", "--nats", "--subject", subject},
                 {"PLEXA_NATS_URL=" + server.UrlWith("alice:Pw0rd-x9")});
    ASSERT_TRUE(direct.WaitReady()) << direct.Err();
    ASSERT_TRUE(fromEnv.WaitReady()) << fromEnv.Err();
    direct.Signal(SIGINT);
    fromEnv.Signal(SIGINT);
    ASSERT_EQ(direct.Wait(), 0);
    ASSERT_EQ(fromEnv.Wait(), 0);
    // With no reconnects allowed, the refused login ends the process instead of being tried again.
    Tool wrong({"serve", "--nats", server.UrlWith("alice:Wr0ng-y7"), "--subject", subject,
                "--nats-max-reconnects", "0"});
    EXPECT_EQ(wrong.Wait(), 3);

    // The user name must stay out as well as the password, from both streams and from the JSON
    // file.
    for (const std::string& text :
         {direct.Out(), direct.Err(), fromEnv.Out(), fromEnv.Err(), ReadFile(json)}) {
        EXPECT_EQ(text.find("Pw0rd-x9"), std::string::npos) << text;
        EXPECT_EQ(text.find("alice"), std::string::npos) << text;
    }
    // The masked URL has to be there, which shows that the address was printed and the searches
    // above did not pass merely for lack of it.
    EXPECT_NE(direct.Out().find("nats://***@127.0.0.1"), std::string::npos) << direct.Out();
    // Checked first because a search of empty text would prove nothing.
    EXPECT_FALSE(wrong.Err().empty());
    EXPECT_EQ(wrong.Err().find("Wr0ng-y7"), std::string::npos) << wrong.Err();
}

TEST(NatsServeCommand, UsageErrorsEndWithAMessageAndNonZeroStatus) {
    // No URL and none in the environment.
    Tool noUrl({"serve", "--nats", "--subject", "x"}, {"PLEXA_NATS_URL="});
    EXPECT_EQ(noUrl.Wait(), 3);
    EXPECT_NE(noUrl.Err().find("no NATS URL"), std::string::npos) << noUrl.Err();
    Tool badWorkers({"serve", "--nats", "nats://127.0.0.1:1", "--workers", "0"});
    // Status 2, not the 3 of a missing URL or a failed login: the worker count is refused as an
    // argument.
    EXPECT_EQ(badWorkers.Wait(), 2);
    Tool noFiles({"merge"});
    EXPECT_EQ(noFiles.Wait(), 2);
    Tool missing({"merge", TempFile("does_not_exist.json")});
    EXPECT_EQ(missing.Wait(), 2);
}
