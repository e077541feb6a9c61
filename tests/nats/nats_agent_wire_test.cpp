// The messages between the conductor and its agents: what is written is
// read back whole, what is not a message of the kind is refused, a summary
// split into parts comes together again, and a shipped chain may name no
// server or file.
#include <gtest/gtest.h>

#include <algorithm>

#include "host/nats/agent_wire.h"

using namespace plexa_nats;
using plexa_host::Json;

TEST(AgentWire, EveryMessageReadsBackAsWritten) {
    Hello hello{"gen-1", "0a1b2c", "host.example", "svc", 20080124, "Dec 25 2026"};
    Hello h;
    std::string error;
    ASSERT_TRUE(Decode(Encode(hello), &h, &error)) << error;
    EXPECT_EQ(h.name, "gen-1");
    EXPECT_EQ(h.instance, "0a1b2c");
    EXPECT_EQ(h.host, "host.example");
    EXPECT_EQ(h.module_version, 20080124);

    TestOrder order;
    order.run_id = "ab12";
    order.chain_text = "<chain>\n  <plugin/>\"quoted\" \xe4\xb8\xad</chain>";
    order.chain_name = "examples/async.xml";
    order.duration_s = 2.5;
    order.warmup_s = 0;
    order.args = {{"sendthread_num", "4"}, {"send_num", "10"}};
    order.start_unix_ns = 1'798'000'000'123'456'789;
    order.report_subject = "plexa.conduct.run.ab12";
    TestOrder o;
    ASSERT_TRUE(Decode(Encode(order), &o, &error)) << error;
    EXPECT_EQ(o.chain_text, order.chain_text);
    EXPECT_EQ(o.args, order.args);
    EXPECT_EQ(o.start_unix_ns, order.start_unix_ns);
    EXPECT_EQ(o.duration_s, 2.5);
    EXPECT_EQ(o.warmup_s, 0);
    EXPECT_EQ(o.report_subject, order.report_subject);

    ClockReading reading{7, -42};
    ClockReading r;
    ASSERT_TRUE(Decode(Encode(reading), &r, &error)) << error;
    EXPECT_EQ(r.sequence, 7u);
    EXPECT_EQ(r.agent_unix_ns, -42);

    Progress progress{"gen-1", 3.0, 1234.5, 99, 2, 5, "1.20 ms", {{"t_s", 2.0}, {"answers", 40}}};
    Progress p;
    ASSERT_TRUE(Decode(Encode(progress), &p, &error)) << error;
    EXPECT_EQ(p.answered, 99u);
    EXPECT_EQ(p.refused, 2u);
    EXPECT_EQ(p.timed_out, 5u);
    EXPECT_EQ(p.p99, "1.20 ms");
    EXPECT_EQ(p.record, progress.record);
    progress.record = Json::array();
    EXPECT_FALSE(Decode(Encode(progress), &p, &error));

    Started started{"gen-1", 5, -3};
    Started s;
    ASSERT_TRUE(Decode(Encode(started), &s, &error)) << error;
    EXPECT_EQ(s.late_ns, -3);

    OrderAnswer answer{false, "no"};
    OrderAnswer a;
    ASSERT_TRUE(Decode(Encode(answer), &a, &error)) << error;
    EXPECT_FALSE(a.accepted);
    EXPECT_EQ(a.reason, "no");
    EXPECT_EQ(KindOf(Encode(answer)), "answer");
    EXPECT_EQ(KindOf("[1]"), "");
}

TEST(AgentWire, RefusesWhatIsNotAWholeMessageOfTheKind) {
    const Json good = Json::parse(Encode(TestOrder{"r1", "<chain/>", "c", 1, -1, {}, 5, "s"}));
    struct Case {
        const char* what;
        Json message;
        const char* said;
    };
    auto with = [&good](const char* key, Json value) {
        Json m = good;
        if (value.is_discarded())
            m.erase(key);
        else
            m[key] = std::move(value);
        return m;
    };
    const Case cases[] = {
        {"another kind", with("kind", "hello"), "not a \"order\""},
        {"no kind", with("kind", Json(Json::value_t::discarded)), "not a \"order\""},
        {"a member missing", with("chain_text", Json(Json::value_t::discarded)), "no \"chain_text\""},
        {"a text as number", with("start_unix_ns", "5"), "\"start_unix_ns\" is not of the expected type"},
        {"a run id that is no plain name", with("run_id", "a.b"), "\"run_id\" is no plain name"},
        {"a run id too long", with("run_id", std::string(65, 'x')), "no plain name"},
        {"args not pairs", with("args", Json::parse("[[\"a\"]]")), "not [key, value]"},
        {"no duration", with("duration_s", 0), "not above 0"},
    };
    for (const Case& c : cases) {
        TestOrder o;
        std::string error;
        EXPECT_FALSE(Decode(c.message.dump(), &o, &error)) << c.what;
        EXPECT_NE(error.find(c.said), std::string::npos) << c.what << ": " << error;
    }
    TestOrder o;
    std::string error;
    EXPECT_FALSE(Decode("{not json", &o, &error));
    EXPECT_EQ(error, "not a JSON object");
    // A part count out of range would have the conductor hold parts that never come.
    Part part;
    EXPECT_FALSE(Decode(Encode(Part{"g", 3, 3, "x"}), &part, &error));
    EXPECT_FALSE(Decode(Encode(Part{"g", 0, 100000, "x"}), &part, &error));
    Hello h;
    EXPECT_FALSE(Decode(Encode(Hello{"../etc", "1", "h", "s", 1, ""}), &h, &error));
    EXPECT_FALSE(Decode(Encode(Hello{"gen", "1.>", "h", "s", 1, ""}), &h, &error));
}

TEST(AgentWire, AResultInPartsComesTogetherInAnyOrder) {
    Result result;
    result.name = "gen2";
    result.status = 6;
    result.reason = "threshold missed";
    result.summary = {
        {"answered", 12345}, {"host", "\xe4\xb8\xad\xe6\x96\x87-host"}, {"list", Json::array({1, 2, 3})}};
    for (size_t most : {size_t{5}, size_t{64}, size_t{1} << 20}) {
        std::vector<Part> parts = SplitResult(result, most);
        ASSERT_FALSE(parts.empty());
        for (const Part& p : parts) {
            EXPECT_LE(p.text.size(), std::max<size_t>(most, 4));
            // Each part travels as a message of its own: cut between characters, never inside one.
            Part back;
            std::string error;
            ASSERT_TRUE(Decode(Encode(p), &back, &error)) << error;
            EXPECT_EQ(back.text, p.text);
        }
        std::reverse(parts.begin(), parts.end());
        ResultAssembly assembly;
        std::string error;
        for (size_t i = 0; i < parts.size(); ++i) {
            EXPECT_FALSE(assembly.Complete());
            ASSERT_TRUE(assembly.Add(parts[i], &error)) << error;
        }
        ASSERT_TRUE(assembly.Complete());
        Result back;
        ASSERT_TRUE(assembly.Take(&back, &error)) << error;
        EXPECT_EQ(back.summary, result.summary) << most;
        EXPECT_EQ(back.status, 6);
        EXPECT_EQ(back.reason, "threshold missed");
    }
    std::vector<Part> parts = SplitResult(result, 16);
    ASSERT_GT(parts.size(), 2u);
    ResultAssembly assembly;
    std::string error;
    ASSERT_TRUE(assembly.Add(parts[0], &error));
    Part stray = parts[1];
    stray.count += 1;
    EXPECT_FALSE(assembly.Add(stray, &error));
    EXPECT_NE(error.find("does not fit"), std::string::npos) << error;
}

TEST(AgentWire, AShippedChainNamesNoServerFileOrCredentials) {
    struct Case {
        const char* chain;
        bool runs;
    };
    const Case cases[] = {
        {"<chain><plugin/><pub/></chain>", true},
        {"<chain><bridge subject=\"load.a\" timeout_ms=\"200\"/></chain>", true},
        {"<chain><bridge nats=\"nats://elsewhere:4222\"/></chain>", false},
        {"<chain><bridge creds=\"/home/u/.creds\"/></chain>", false},
        {"<chain><bridge tls_ca=\"/etc/ca.pem\"/></chain>", false},
        {"<chain><bridge tls_cert=\"c\" tls_key=\"k\"/></chain>", false},
        {"<chain><plugin>", false},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(CheckShippedChain(c.chain, &error), c.runs) << c.chain << ": " << error;
        if (!c.runs) {
            EXPECT_FALSE(error.empty());
        }
    }
    EXPECT_TRUE(IsPlainToken("gen_1-A"));
    for (const char* bad : {"", "a.b", "a b", "a/b", "a*", ">"}) EXPECT_FALSE(IsPlainToken(bad)) << bad;
    EXPECT_EQ(PlainToken("host.example-12"), "host_example-12");
    EXPECT_EQ(PlainToken(""), "agent");
}
