// A conductor among agents that are not what they say, next to one real
// agent: a clock decades ahead, a start before 1970, a result part sent
// again with another text, a result that never ends, a summary with a count
// as text. Each is left out or given up by name with the member at fault,
// nothing of theirs is counted, and the real agent's figures are merged as
// its own file has them.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <functional>
#include <memory>
#include <thread>

#include "host/nats/agent_wire.h"
#include "host/nats/control_link.h"
#include "host/results/summary_json.h"
#include "interfaces/plugin_info.h"
#include "interfaces/service_ids.h"
#include "nats_process.h"

using namespace nats_test;
using plexa_host::Json;
using plexa_nats::ControlLink;
using plexa_nats::ControlMessage;
using plexa_nats::Part;
using plexa_nats::Result;
using plexa_nats::TestOrder;

namespace {

std::string Temp(const std::string& name) {
    return testing::TempDir() + "/nats_rogue_" + std::to_string(getpid()) + "_" + name;
}

// What a rogue sends once it has taken the order, on the order's report subject.
using Report = std::function<void(ControlLink&, const TestOrder&, const std::string& name)>;

// An agent of the conductor's conversation, played on a thread of the test:
// hello, clock readings (`clockAheadNs` off), the order taken, then `report`.
class RogueAgent {
public:
    RogueAgent(std::string url, std::string name, int64_t clockAheadNs, Report report)
        : m_url(std::move(url)), m_name(std::move(name)), m_ahead(clockAheadNs), m_report(std::move(report)) {
        m_thread = std::thread([this] { Run(); });
    }
    ~RogueAgent() {
        m_stop = true;
        m_thread.join();
    }

private:
    void Run() {
        ControlLink link;
        plexa_nats::ConnectionOptions options;
        options.url = m_url;
        options.name = "rogue " + m_name;
        std::string error;
        const std::string instance = "rogue" + m_name;
        if (!link.Open(options, &error) ||
            !link.Subscribe(plexa_nats::AgentSubject(plexa_nats::kDefaultConductPrefix, m_name, instance),
                            &error)) {
            ADD_FAILURE() << m_name << ": " << error;
            return;
        }
        const plexa_nats::Hello hello{
            m_name, instance, "rogue.example", plexa_ids::kNorvClient, kNorvClientVersion, "today"};
        auto nextHello = std::chrono::steady_clock::now();
        while (!m_stop) {
            if (!m_ordered && std::chrono::steady_clock::now() >= nextHello) {
                link.Publish(plexa_nats::HelloSubject(plexa_nats::kDefaultConductPrefix), Encode(hello));
                nextHello += std::chrono::milliseconds(300);
            }
            ControlMessage message;
            if (!link.Next(50, &message) || message.reply.empty()) continue;
            const std::string kind = plexa_nats::KindOf(message.data);
            if (kind == "probe") {
                plexa_nats::ClockProbe probe;
                if (Decode(message.data, &probe, &error))
                    link.Publish(message.reply, Encode(plexa_nats::ClockReading{
                                                    probe.sequence, plexa_nats::UnixNs() + m_ahead}));
            } else if (kind == "order") {
                TestOrder order;
                ASSERT_TRUE(Decode(message.data, &order, &error)) << error;
                link.Publish(message.reply, Encode(plexa_nats::OrderAnswer{true, ""}));
                m_ordered = true;
                m_report(link, order, m_name);
                link.Flush(5000);
            }
        }
    }

    std::string m_url, m_name;
    int64_t m_ahead;
    Report m_report;
    std::atomic<bool> m_stop{false};
    bool m_ordered = false;
    std::thread m_thread;
};

// A summary of the shape a run writes, with `answered` as given.
Json SummaryWith(Json answered) {
    return {{"format", plexa_host::kRunSummaryFormat}, {"mode", "async"},
            {"latency_kind", "NATS round trip"},       {"start_utc", "2026-12-25T10:00:00.000Z"},
            {"end_utc", "2099-12-25T10:00:00.000Z"},   {"answered", std::move(answered)}};
}

void SendParts(ControlLink& link, const std::string& subject, const std::vector<Part>& parts) {
    for (const Part& p : parts) link.Publish(subject, Encode(p));
}

}  // namespace

TEST(RogueAgents, AreLeftOutOrGivenUpByNameAndNothingOfTheirsIsCounted) {
    NatsServer server;
    NATS_TEST_REQUIRE_SERVER(server);
    const std::string url = server.Url();
    Process serve(PLEXA_HOST_BIN, {"serve", "--nats", url, "--name", "serve-r"});
    ASSERT_TRUE(serve.WaitReady()) << serve.Err();

    const Report started = [](ControlLink& link, const TestOrder& order, const std::string& name) {
        link.Publish(order.report_subject, Encode(plexa_nats::Started{name, INT64_MIN + 1, 0}));
    };
    const Report partTwice = [](ControlLink& link, const TestOrder& order, const std::string& name) {
        std::vector<Part> parts = SplitResult(Result{name, 0, "", SummaryWith(606000), {}, {}}, 64);
        // The first part again with another text, before the rest.
        Part forged = parts[0];
        forged.text.back() = forged.text.back() == ' ' ? '\t' : ' ';
        parts.insert(parts.begin() + 1, forged);
        SendParts(link, order.report_subject, parts);
    };
    const Report endless = [](ControlLink& link, const TestOrder& order, const std::string& name) {
        const std::string chunk(900'000, ' ');
        for (uint32_t i = 0; i < 20; ++i)
            link.Publish(order.report_subject, Encode(Part{name, i, 4096, chunk}));
    };
    const Report manyAnswered = [](ControlLink& link, const TestOrder& order, const std::string& name) {
        SendParts(link, order.report_subject,
                  SplitResult(Result{name, 0, "", SummaryWith("many"), {}, {}}, 1 << 16));
    };

    const std::string json = Temp("merged.json");
    Process conduct(PLEXA_HOST_BIN,
                    {"conduct", std::string(PLEXA_SOURCE_DIR) + "/examples/async.xml", "--nats", url,
                     "--agents", "5", "--duration", "1", "--warmup", "0", "--json", json});
    std::vector<std::unique_ptr<RogueAgent>> rogues;
    // First the one whose clock is off, so that it is heard before the five asked for have come.
    rogues.push_back(std::make_unique<RogueAgent>(url, "ahead", int64_t{1'000'000'000'000'000'000}, started));
    EXPECT_TRUE(WaitUntil([&] { return conduct.Err().find("agent ahead") != std::string::npos; }))
        << conduct.Err();
    Process real(PLEXA_HOST_BIN, {"agent", "--nats", url, "--name", "real", "--wait", "60"});
    rogues.push_back(std::make_unique<RogueAgent>(url, "before1970", 0, started));
    rogues.push_back(std::make_unique<RogueAgent>(url, "twice", 0, partTwice));
    rogues.push_back(std::make_unique<RogueAgent>(url, "endless", 0, endless));
    rogues.push_back(std::make_unique<RogueAgent>(url, "many", 0, manyAnswered));
    ASSERT_EQ(conduct.Wait(60000), 8) << conduct.Out() << conduct.Err();
    EXPECT_EQ(real.Wait(), 0) << real.Err();
    rogues.clear();
    serve.Signal(SIGINT);
    serve.Wait();

    const std::string err = conduct.Err();
    struct Said {
        const char* agent;
        const char* line;
    };
    const Said said[] = {
        {"ahead",
         "agent ahead (rogue.example) left out: its clock reads 31.7 years ahead of this conductor's"},
        {"before1970",
         "agent before1970 sent a start that is refused: the started message: member started_unix_ns: "
         "expected "
         "a whole number from 0 to 4611686018427387904, found the number -9223372036854775807"},
        {"twice", "agent twice sent a result that is refused: part 0 of "},
        {"endless",
         "agent endless sent a result that is refused: its result is larger than the limit of 16 MiB"},
        {"many",
         "agent many sent a result that is refused: its summary: member answered: expected a count, found "
         "text "
         "\"many\""},
    };
    for (const Said& s : said) EXPECT_NE(err.find(s.line), std::string::npos) << s.agent << "\n" << err;
    EXPECT_NE(err.find("came again with another text"), std::string::npos) << err;
    EXPECT_NE(conduct.Out().find("1 of 5 agents merged"), std::string::npos) << conduct.Out();

    // The merged count is the real agent's own, untouched by what the others sent.
    Json merged, own;
    std::string error;
    ASSERT_TRUE(plexa_host::ReadJsonFile(json, &merged, &error)) << error;
    ASSERT_TRUE(plexa_host::ReadJsonFile(Temp("merged.real.json"), &own, &error)) << error;
    ASSERT_TRUE(own["answered"].is_number_unsigned()) << own.dump();
    EXPECT_GT(own["answered"].get<uint64_t>(), 0u);
    EXPECT_EQ(merged["answered"], own["answered"]);
    EXPECT_EQ(merged["conduct"]["missing"].size(), 4u) << merged["conduct"].dump();
}

TEST(RogueConductor, AnOrderBeyondTheCommandLinesBoundsIsRefusedNamingItsMember) {
    NatsServer server;
    NATS_TEST_REQUIRE_SERVER(server);
    const std::string url = server.Url();
    Process agent(PLEXA_HOST_BIN, {"agent", "--nats", url, "--name", "target", "--wait", "60"});
    ControlLink link;
    plexa_nats::ConnectionOptions options;
    options.url = url;
    std::string error;
    ASSERT_TRUE(link.Open(options, &error) &&
                link.Subscribe(plexa_nats::HelloSubject(plexa_nats::kDefaultConductPrefix), &error))
        << error;
    plexa_nats::Hello hello;
    for (int i = 0; i < 100 && hello.name.empty(); ++i) {
        ControlMessage message;
        if (link.Next(200, &message)) Decode(message.data, &hello, &error);
    }
    ASSERT_EQ(hello.name, "target") << agent.Err();
    const std::string subject =
        plexa_nats::AgentSubject(plexa_nats::kDefaultConductPrefix, hello.name, hello.instance);

    TestOrder good;
    good.run_id = "r1";
    good.chain_text = "<chain/>";
    good.chain_name = "c";
    good.duration_s = 1;
    good.start_unix_ns = plexa_nats::UnixNs() + 60'000'000'000;
    good.report_subject = "plexa.conduct.run.r1";
    const std::string order = Encode(good);
    auto with = [&order](const char* key, Json value) {
        Json m = Json::parse(order);
        m[key] = std::move(value);
        return m.dump();
    };
    const struct {
        std::string text;
        const char* said;
    } cases[] = {
        {with("duration_s", 1e308),
         "member duration_s: expected a number from 0 to 1e+09, found the number 1e+308"},
        {with("warmup_s", 1e300), "member warmup_s: expected a number from -1 to 1e+15"},
        {with("start_unix_ns", INT64_MIN), "member start_unix_ns: expected a whole number from 0"},
        {order.substr(0, order.size() - 1) + ",\"duration_s\":5}", "member duration_s: given twice"},
    };
    for (const auto& c : cases) {
        std::string reply;
        ASSERT_TRUE(link.Request(subject, c.text, 5000, &reply, &error)) << error;
        plexa_nats::OrderAnswer answer;
        ASSERT_TRUE(Decode(reply, &answer, &error)) << error;
        EXPECT_FALSE(answer.accepted) << c.said;
        EXPECT_NE(answer.reason.find(c.said), std::string::npos) << answer.reason;
    }
    // Refused orders leave the agent waiting for a test it can run.
    agent.Signal(SIGINT);
    EXPECT_EQ(agent.Wait(), 0) << agent.Err();
    EXPECT_NE(agent.Err().find("a test was refused: the order is not readable: the order message: member "
                               "duration_s"),
              std::string::npos)
        << agent.Err();
}

TEST(RogueAgents, OfAnOlderProtocolAreLeftOutOfASweepAndOfAMergedHistogramLog) {
    NatsServer server;
    NATS_TEST_REQUIRE_SERVER(server);
    const std::string url = server.Url();
    // A rogue says no protocol: 1, the first, which takes one test and sends no histogram log.
    RogueAgent old(url, "old", 0, [](ControlLink&, const TestOrder&, const std::string&) {});
    const struct {
        const char* what;
        std::vector<std::string> args;
    } cases[] = {
        {"sweep", {"--sweep", "--from", "1k", "--to", "2k", "--max-p99", "1s"}},
        {"hdr-log", {"--duration", "1", "--hdr-log", Temp("old.hlog")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {
            "conduct",          std::string(PLEXA_SOURCE_DIR) + "/examples/async.xml",
            "--nats",           url,
            "--agents",         "1",
            "--agents-timeout", "2"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Process conduct(PLEXA_HOST_BIN, args);
        EXPECT_EQ(conduct.Wait(30000), 8) << conduct.Err();
        const std::string err = conduct.Err();
        EXPECT_NE(err.find("agent old (rogue.example) left out: it speaks protocol 1, which takes no " +
                           std::string(c.what == std::string("sweep") ? "sweep" : "--hdr-log")),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find("0 of 1 agents joined"), std::string::npos) << err;
    }
}
