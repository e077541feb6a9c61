// The messages between the conductor and its agents: what is written is
// read back whole, what is not a message of the kind (a member missing, of
// another type, out of its range, given twice) is refused with the member
// named, a summary split into parts comes together again (the first text of
// each part counting, within a bound), and a shipped chain may name no
// server or file.
#include <gtest/gtest.h>

#include <algorithm>

#include "host/nats/agent_wire.h"

using namespace plexa_nats;
using plexa_host::Json;

// Each message goes through Encode and then Decode into a fresh struct, and the members are
// compared one by one. The decode is an ASSERT because the comparisons after it would mean nothing
// on a struct that was never filled.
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
    // The text holds a newline and double quotes, which JSON has to escape, and a character of
    // three UTF-8 bytes, so an error in escaping or encoding shows up as a changed chain.
    order.chain_text = "<chain>\n  <plugin/>\"quoted\" \xe4\xb8\xad</chain>";
    order.chain_name = "examples/async.xml";
    order.duration_s = 2.5;
    // 0 is a warm-up of its own, not the default, which is -1. It has to come back as 0.
    order.warmup_s = 0;
    order.args = {{"sendthread_num", "4"}, {"send_num", "10"}};
    // The last digits matter: this value lies past 2^53, where a double can no longer hold every
    // whole number. Near 1.8e18 doubles stand 256 apart, so a reader that went through a double
    // could not give back ...789.
    order.start_unix_ns = 1'798'000'000'123'456'789;
    order.report_subject = "plexa.conduct.run.ab12";
    order.rate = 1250.5;
    // A leading 0 and a fraction are both legal as the first number of a stage, and two stages may
    // share the same second number. The comparison below needs the whole list back in its order,
    // with none dropped or joined.
    order.stages = {{10, 250000}, {0, 100}, {2.5, 100}};
    order.stages_set_length = true;
    TestOrder o;
    ASSERT_TRUE(Decode(Encode(order), &o, &error)) << error;
    EXPECT_EQ(o.chain_text, order.chain_text);
    EXPECT_EQ(o.args, order.args);
    EXPECT_EQ(o.start_unix_ns, order.start_unix_ns);
    EXPECT_EQ(o.duration_s, 2.5);
    EXPECT_EQ(o.warmup_s, 0);
    EXPECT_EQ(o.report_subject, order.report_subject);
    EXPECT_EQ(o.rate, 1250.5);
    EXPECT_EQ(o.stages, order.stages);
    EXPECT_TRUE(o.stages_set_length);

    // The 42 at the end is lost if the time passes through a double, which would round it to
    // ...000.
    ClockReading reading{7, 1'798'000'000'000'000'042};
    ClockReading r;
    ASSERT_TRUE(Decode(Encode(reading), &r, &error)) << error;
    EXPECT_EQ(r.sequence, 7u);
    EXPECT_EQ(r.agent_unix_ns, reading.agent_unix_ns);

    Progress progress{"gen-1", 3.0, 1234.5, 99, 2, 5, "1.20 ms", {{"t_s", 2.0}, {"answers", 40}}};
    Progress p;
    ASSERT_TRUE(Decode(Encode(progress), &p, &error)) << error;
    EXPECT_EQ(p.answered, 99u);
    EXPECT_EQ(p.refused, 2u);
    EXPECT_EQ(p.timed_out, 5u);
    EXPECT_EQ(p.p99, "1.20 ms");
    EXPECT_EQ(p.record, progress.record);
    // Encode does not check the record, so the refusal has to come from Decode. A list is refused,
    // while a null record is accepted, as the test of the second protocol's members shows.
    progress.record = Json::array();
    EXPECT_FALSE(Decode(Encode(progress), &p, &error));

    // The delay is signed, so a start 3 ns early travels as -3. The start time beside it may not
    // be below 0, as the refusals further down show.
    Started started{"gen-1", 5, -3};
    Started s;
    ASSERT_TRUE(Decode(Encode(started), &s, &error)) << error;
    EXPECT_EQ(s.late_ns, -3);

    OrderAnswer answer{false, "no"};
    OrderAnswer a;
    ASSERT_TRUE(Decode(Encode(answer), &a, &error)) << error;
    EXPECT_FALSE(a.accepted);
    EXPECT_EQ(a.reason, "no");
    // KindOf gives the word on the wire, not the name of the type. For JSON that is no object it
    // gives an empty text instead of failing, so callers test for empty.
    EXPECT_EQ(KindOf(Encode(answer)), "answer");
    EXPECT_EQ(KindOf("[1]"), "");
}

namespace {

// Decodes into a message that is thrown away and keeps only the verdict and the error. Each
// instance has the same signature, so one table of cases can hold function pointers for different
// message types.
template <typename M>
bool Reads(const std::string& text, std::string* error) {
    M m;
    return Decode(text, &m, error);
}

// The message `good` with `key` set to `value` (or taken out, for a discarded value).
std::string With(const std::string& good, const char* key, Json value) {
    // `good` must be valid JSON, or parse throws. An object holds each key once, so this helper
    // cannot build a message with a member given twice; the cases that need one splice the text by
    // hand.
    Json m = Json::parse(good);
    if (value.is_discarded())
        m.erase(key);
    else
        m[key] = std::move(value);
    return m.dump();
}

// Marks a member to be taken out. A null would not do, because it would be written as a member
// whose value is null, which is a different message from one without the member.
const Json kGone(Json::value_t::discarded);

}  // namespace

// Starts from one message of each kind, damages one thing per case and expects Decode to refuse
// it. The fragment looked for in the error tells the intended refusal from a refusal for some
// other reason.
TEST(AgentWire, RefusesWhatIsNotAWholeMessageOfTheKindNamingTheMember) {
    TestOrder plain;
    plain.run_id = "r1";
    plain.chain_text = "<chain/>";
    plain.chain_name = "c";
    plain.duration_s = 1;
    plain.start_unix_ns = 5;
    plain.report_subject = "s";
    // Cases that With cannot make cut off the closing brace of this text and append a further
    // member and a new brace. That is how a second duration_s and the number 1e400 get in.
    const std::string order = Encode(plain);
    // Times run from 0 to 4611686018427387904, which is 2^62 ns, about 146 years after 1970. The
    // difference of two such times lies between -2^62 and 2^62 and so fits in 64 bits; the lower
    // of these is also the bound named for late_ns.
    const std::string started = Encode(Started{"gen", 1'798'000'000'000'000'000, 3});
    const std::string clock = Encode(ClockReading{1, 1'798'000'000'000'000'000});
    const std::string progress = Encode(Progress{"gen", 1, 2, 3, 0, 0, "1.2 ms", Json()});
    const std::string result = Encode(Result{"gen", 0, "", {{"format", "plexa-host summary 2"}}, {}, {}});
    // The values after the name are the index and the count. Indexes start at 0, so the highest
    // index allowed is count - 1: index 3 of 3 is refused below, as is a count of 0.
    const std::string part = Encode(Part{"gen", 0, 1, "x"});
    // `what` only labels a failure, `decode` picks the message type, and `said` is a piece of the
    // error. Since it need not be the whole error, a case can leave out the parts it does not care
    // about.
    struct Case {
        const char* what;
        bool (*decode)(const std::string&, std::string*);
        std::string text;
        const char* said;
    };
    // Some members pass two checks with different wording, and the cases reach both. A duration of
    // 1e308 fails the range 0 to 1e+09; 0 and 1e9 lie inside that range and fail the stricter rule
    // of above 0 and below 1000000000. In the same way a warm-up of -2 is out of range, while -0.5
    // is in range but is neither -1 nor 0 or more.
    const Case cases[] = {
        {"not JSON", Reads<TestOrder>, "{not json", "the order message is not JSON: "},
        {"no object", Reads<TestOrder>, "[1]", "the order message: expected an object, found a list"},
        {"another kind", Reads<TestOrder>, With(order, "kind", "hello"),
         "member kind: expected \"order\", found text \"hello\""},
        {"no kind", Reads<TestOrder>, With(order, "kind", kGone),
         "member kind: expected a text, found nothing"},
        {"a member missing", Reads<TestOrder>, With(order, "chain_text", kGone),
         "member chain_text: expected a text, found nothing"},
        {"a text as number", Reads<TestOrder>, With(order, "start_unix_ns", "5"),
         "member start_unix_ns: expected a whole number from 0 to 4611686018427387904, found text \"5\""},
        {"a start before 1970", Reads<TestOrder>, With(order, "start_unix_ns", INT64_MIN),
         "member start_unix_ns: expected a whole number from 0"},
        {"a run id that is no plain name", Reads<TestOrder>, With(order, "run_id", "a.b"),
         "member run_id: expected a plain name"},
        {"a run id too long", Reads<TestOrder>, With(order, "run_id", std::string(65, 'x')),
         "member run_id: expected a plain name"},
        {"args not pairs", Reads<TestOrder>, With(order, "args", Json::parse("[[\"a\"]]")),
         "member args[0]: expected 2 items, found 1"},
        {"an arg value not a text", Reads<TestOrder>, With(order, "args", Json::parse("[[\"a\", 1]]")),
         "member args[0][1]: expected a text, found the number 1"},
        {"no duration", Reads<TestOrder>, With(order, "duration_s", 0),
         "member duration_s: expected seconds above 0"},
        {"a duration the command line refuses", Reads<TestOrder>, With(order, "duration_s", 1e308),
         "member duration_s: expected a number from 0 to 1e+09, found the number 1e+308"},
        {"a duration at the bound", Reads<TestOrder>, With(order, "duration_s", 1e9),
         "member duration_s: expected seconds above 0 and below 1000000000, found the number 1e+09"},
        {"a warm-up below -1", Reads<TestOrder>, With(order, "warmup_s", -2),
         "member warmup_s: expected a number"},
        {"a warm-up between -1 and 0", Reads<TestOrder>, With(order, "warmup_s", -0.5),
         "member warmup_s: expected -1 (the default) or 0 or more seconds"},
        {"a member given twice", Reads<TestOrder>, order.substr(0, order.size() - 1) + ",\"duration_s\":1e3}",
         "the order message: member duration_s: given twice"},
        {"a number beyond a double", Reads<TestOrder>,
         order.substr(0, order.size() - 1) + ",\"extra\":{\"deep\":1e400}}",
         "the order message: member extra.deep: the number 1e400 lies beyond the range of a number"},
        {"nesting too deep", Reads<TestOrder>, std::string(100, '[') + std::string(100, ']'),
         "the order message: nested deeper than 64 levels"},
        {"a start of -2^63+1", Reads<Started>, With(started, "started_unix_ns", INT64_MIN + 1),
         "the started message: member started_unix_ns: expected a whole number from 0 to "
         "4611686018427387904, "
         "found the number -9223372036854775807"},
        {"a start late by more than any run", Reads<Started>, With(started, "late_ns", INT64_MAX),
         "member late_ns: expected a whole number from -4611686018427387904"},
        {"a clock beyond 2116", Reads<ClockReading>, With(clock, "agent_unix_ns", INT64_MAX),
         "the clock message: member agent_unix_ns: expected a whole number from 0"},
        {"a count as text", Reads<Progress>, With(progress, "answered", "many"),
         "the progress message: member answered: expected a count, found text \"many\""},
        {"a count past 2^53", Reads<Progress>, With(progress, "answered", uint64_t{1} << 60),
         "member answered: expected a count, found the number 1152921504606846976"},
        {"a fraction as count", Reads<Progress>, With(progress, "refused", 1.5),
         "member refused: expected a count, found the number 1.5"},
        {"a p99 that moves the cursor", Reads<Progress>, With(progress, "p99", "1 ms\x1b[2J"),
         "member p99: expected a short text of printable characters"},
        {"a record that is a list", Reads<Progress>, With(progress, "record", Json::array()),
         "member record: expected an object, found a list"},
        {"an exit status beyond a process's", Reads<Result>, With(result, "status", 300),
         "the result message: member status: expected a whole number from 0 to 255"},
        {"a summary with a count as text", Reads<Result>,
         With(result, "summary", {{"format", "plexa-host summary 2"}, {"answered", "many"}}),
         "its summary: member answered: expected a count, found text \"many\""},
        {"a summary of no format of ours", Reads<Result>, With(result, "summary", {{"answered", 1}}),
         "its summary: member format: expected a text, found nothing"},
        {"a part beyond its count", Reads<Part>, Encode(Part{"g", 3, 3, "x"}),
         "the part message: member index: expected a part below the count of 3, found 3"},
        {"a part count past the most", Reads<Part>, Encode(Part{"g", 0, 100000, "x"}),
         "member count: expected a count of at most 4096, found the number 100000"},
        {"no parts", Reads<Part>, With(part, "count", 0), "member count: expected 1 part or more, found 0"},
        {"a name with a path", Reads<Hello>, Encode(Hello{"../etc", "1", "h", "s", 1, ""}),
         "the hello message: member name: expected a plain name"},
        {"an instance with a wildcard", Reads<Hello>, Encode(Hello{"gen", "1.>", "h", "s", 1, ""}),
         "member instance: expected a plain name"},
    };
    for (const Case& c : cases) {
        // Declared inside the loop, so the text of an earlier case cannot satisfy the search of a
        // later one.
        std::string error;
        EXPECT_FALSE(c.decode(c.text, &error)) << c.what;
        EXPECT_NE(error.find(c.said), std::string::npos) << c.what << ": " << error;
        // A refusal stays on one line, even when it carries on with the parser's own words or
        // quotes the value it found.
        EXPECT_EQ(error.find('\n'), std::string::npos) << c.what << ": " << error;
    }
    // The sender's name is read apart, so that a refused report still names its agent.
    EXPECT_EQ(SenderOf(With(progress, "answered", "many")), "gen");
    // A sender whose name is not a plain token counts as no sender, just like text that is not
    // JSON. An empty result therefore means that no agent can be named.
    EXPECT_EQ(SenderOf(With(progress, "name", "a.b")), "");
    EXPECT_EQ(SenderOf("{not json"), "");
    // A message refused for its body is still routed by its kind, and its sender named.
    const std::string twice = progress.substr(0, progress.size() - 1) + ",\"answered\":4,\"rate\":1e400}";
    // This text has a member given twice and a number too large for a double. Decode refuses both
    // faults in an order, yet the kind and the sender must still be readable so that the message
    // can be routed.
    EXPECT_EQ(KindOf(twice), "progress");
    EXPECT_EQ(SenderOf(twice), "gen");
    // Only a kind that is a direct member of the outermost object counts. One inside a list or
    // inside another member must not decide the routing.
    EXPECT_EQ(KindOf("[{\"kind\":\"order\"}]"), "");
    EXPECT_EQ(KindOf("{\"x\":{\"kind\":\"order\"}}"), "");
}

// The members that protocol 2 added: a protocol 1 peer sends none of them, so
// each is optional; given, it is read and checked as any other.
TEST(AgentWire, TheSecondProtocolsMembersAreOptionalAndCheckedWhenGiven) {
    std::string error;
    Hello hello{"gen", "i1", "host", "svc", 1, "built"};
    // Set explicitly because the braces above do not give it.
    hello.protocol = kConductProtocol;
    Hello h;
    // A hello without the member reads as protocol 1, not as this build's own number, so an older
    // peer is not taken for a newer one.
    ASSERT_TRUE(Decode(With(Encode(hello), "protocol", kGone), &h, &error)) << error;
    EXPECT_EQ(h.protocol, 1);
    ASSERT_TRUE(Decode(Encode(hello), &h, &error)) << error;
    EXPECT_EQ(h.protocol, kConductProtocol);

    TestOrder order;
    order.run_id = "r1";
    order.chain_text = "<chain/>";
    order.duration_s = 1;
    order.start_unix_ns = 5;
    order.report_subject = "s";
    // The offset is signed and in nanoseconds. This one is just over 30 seconds, while 32 bits
    // would end at about 2.1 seconds.
    order.clock_offset_ns = -30'000'000'123;
    order.hold_s = 53;
    TestOrder o;
    // The inner With removes one member and the outer one the other, so the order is the one a
    // protocol 1 conductor would send. Both then read as 0.
    ASSERT_TRUE(Decode(With(With(Encode(order), "clock_offset_ns", kGone), "hold_s", kGone), &o, &error))
        << error;
    EXPECT_EQ(o.clock_offset_ns, 0);
    EXPECT_EQ(o.hold_s, 0);
    ASSERT_TRUE(Decode(Encode(order), &o, &error)) << error;
    EXPECT_EQ(o.clock_offset_ns, order.clock_offset_ns);
    EXPECT_EQ(o.hold_s, 53);

    Progress progress{"gen", 1, 2, 3, 0, 0, "1.2 ms", Json()};
    progress.sequence = 41;
    Progress p;
    ASSERT_TRUE(Decode(With(Encode(progress), "sequence", kGone), &p, &error)) << error;
    // A missing sequence reads as 0, so a receiver cannot tell a report numbered 0 from one that
    // carries no number.
    EXPECT_EQ(p.sequence, 0u);
    ASSERT_TRUE(Decode(Encode(progress), &p, &error)) << error;
    EXPECT_EQ(p.sequence, 41u);

    // Resend is a message of its own, not an addition to an older one, so its members are
    // required: the cases below refuse it without `from`.
    Resend resend;
    ASSERT_TRUE(Decode(Encode(Resend{"r1", 17}), &resend, &error)) << error;
    EXPECT_EQ(resend.run_id, "r1");
    EXPECT_EQ(resend.from, 17u);
    Received received;
    ASSERT_TRUE(Decode(Encode(Received{"r1"}), &received, &error)) << error;
    EXPECT_EQ(received.run_id, "r1");

    struct Case {
        const char* what;
        bool (*decode)(const std::string&, std::string*);
        std::string text;
        const char* said;
    };
    // The hold may last up to an hour, so 3601 is the first whole number of seconds refused. In
    // the last case a Resend is read as a Received: it carries the run_id that a Received needs,
    // so only the check of the kind can turn it away.
    const Case cases[] = {
        {"protocol 0", Reads<Hello>, With(Encode(hello), "protocol", 0), "member protocol: expected a whole"},
        {"protocol as text", Reads<Hello>, With(Encode(hello), "protocol", "2"), "member protocol"},
        {"an offset past the times' range", Reads<TestOrder>,
         With(Encode(order), "clock_offset_ns", INT64_MIN), "member clock_offset_ns"},
        {"a hold past an hour", Reads<TestOrder>, With(Encode(order), "hold_s", 3601), "member hold_s"},
        {"a hold below 0", Reads<TestOrder>, With(Encode(order), "hold_s", -1), "member hold_s"},
        {"a sequence below 0", Reads<Progress>, With(Encode(progress), "sequence", -1), "member sequence"},
        {"a resend from nowhere", Reads<Resend>, With(Encode(Resend{"r1", 1}), "from", kGone), "member from"},
        {"a resend of a run that is no name", Reads<Resend>, With(Encode(Resend{"r1", 1}), "run_id", "../r"),
         "member run_id: expected a plain name"},
        {"received of another kind", Reads<Received>, Encode(Resend{"r1", 1}), "member kind"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(c.decode(c.text, &error)) << c.what;
        EXPECT_NE(error.find(c.said), std::string::npos) << c.what << ": " << error;
    }
}

// Checks both directions of compatibility: an order that uses none of the new members does not
// mention them, and one that uses them reads back whole and is checked.
TEST(AgentWire, TheThirdProtocolsStepsAndHistogramLogsAreOptionalAndCheckedWhenGiven) {
    std::string error;
    TestOrder order;
    order.run_id = "r1-2";
    order.chain_text = "<chain/>";
    order.duration_s = 1;
    order.start_unix_ns = 5;
    order.report_subject = "s";
    // A plain order says nothing of protocol 3, so that an agent before it reads it as ever.
    for (const char* key : {"sweep_id", "step", "next_wait_s", "hdr_log"})
        EXPECT_EQ(Encode(order).find(key), std::string::npos) << key;
    // A sweep needs its step: an order with sweep_id but no step is refused below, so the two have
    // to be set together. Steps count from 1, and 0 is refused.
    order.sweep_id = "r1";
    order.step = 2;
    order.next_wait_s = 113;
    order.hdr_log = true;
    TestOrder o;
    ASSERT_TRUE(Decode(Encode(order), &o, &error)) << error;
    EXPECT_EQ(o.sweep_id, "r1");
    EXPECT_EQ(o.step, 2u);
    EXPECT_EQ(o.next_wait_s, 113);
    EXPECT_TRUE(o.hdr_log);

    // The summary is null here, which Decode accepts, so a result can carry a log without a
    // summary. The newline at the end of the log has to survive too.
    Result result{"gen", 0, "", Json(), "#[StartTime: 1.000 (seconds since epoch), x]\n", ""};
    Result r;
    ASSERT_TRUE(Decode(Encode(result), &r, &error)) << error;
    EXPECT_EQ(r.hdr_log, result.hdr_log);
    result.hdr_log.clear();
    result.hdr_log_problem = "too large";
    ASSERT_TRUE(Decode(Encode(result), &r, &error)) << error;
    // `r` still held the log of the decode before, so this also shows that Decode replaces what
    // the struct held and leaves nothing over from an earlier message.
    EXPECT_EQ(r.hdr_log, "");
    EXPECT_EQ(r.hdr_log_problem, "too large");
    Done done;
    ASSERT_TRUE(Decode(Encode(Done{"r1"}), &done, &error)) << error;
    EXPECT_EQ(done.sweep_id, "r1");

    struct Case {
        const char* what;
        bool (*decode)(const std::string&, std::string*);
        std::string text;
        const char* said;
    };
    // Each case changes one member of a message that was just read back, or of one built on the
    // spot. A wait of 3601 is one second past the hour allowed, and the hdr_log of an order is a
    // yes-or-no value, so the text "yes" is refused.
    const Case cases[] = {
        {"step 0", Reads<TestOrder>, With(Encode(order), "step", 0), "member step: expected a step from 1"},
        {"a sweep without its step", Reads<TestOrder>, With(Encode(order), "step", kGone), "member step"},
        {"a sweep that is no name", Reads<TestOrder>, With(Encode(order), "sweep_id", "a.b"),
         "member sweep_id: expected a plain name"},
        {"a wait past an hour", Reads<TestOrder>, With(Encode(order), "next_wait_s", 3601),
         "member next_wait_s"},
        {"a log asked as text", Reads<TestOrder>, With(Encode(order), "hdr_log", "yes"), "member hdr_log"},
        {"a log that is no text", Reads<Result>,
         With(Encode(Result{"gen", 0, "", Json(), "x", ""}), "hdr_log", 7), "member hdr_log"},
        {"done of no sweep", Reads<Done>, With(Encode(Done{"r1"}), "sweep_id", kGone), "member sweep_id"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(c.decode(c.text, &error)) << c.what;
        EXPECT_NE(error.find(c.said), std::string::npos) << c.what << ": " << error;
    }
}

// Splits one result at several part sizes, sends each part through the wire form, and adds the
// parts last to first. The assembly has to place them by index, since the order of arrival says
// nothing.
TEST(AgentWire, AResultInPartsComesTogetherInAnyOrder) {
    Result result;
    result.name = "gen2";
    result.status = 6;
    result.reason = "threshold missed";
    result.summary = {{"format", "plexa-host summary 2"},
                      {"answered", 12345},
                      {"host", "\xe4\xb8\xad\xe6\x96\x87-host"},
                      {"thresholds_missed", Json::array({"a", "b"})}};
    // A limit of 5 bytes is the hard one: the host name holds two characters of 3 bytes each, so a
    // cut made only by length could fall inside one. 64 gives larger parts, and 1 MiB is far more
    // than the whole text.
    for (size_t most : {size_t{5}, size_t{64}, size_t{1} << 20}) {
        std::vector<Part> parts = SplitResult(result, most);
        ASSERT_FALSE(parts.empty());
        for (const Part& p : parts) {
            // A UTF-8 character can take 4 bytes, so with a smaller limit one whole character
            // could still exceed it. For the sizes used here the bound is simply `most`.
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
            // Checked before each Add, so an assembly with nothing in it must not count as
            // complete, and neither must one that lacks a single part.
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
    // Guards the use of parts[1] below.
    ASSERT_GT(parts.size(), 2u);
    ResultAssembly assembly;
    std::string error;
    ASSERT_TRUE(assembly.Add(parts[0], &error));
    // The first part added fixes how many parts the result has. This one has a fitting index and
    // text but claims one part more, so it belongs to some other split and must not be mixed in.
    Part stray = parts[1];
    stray.count += 1;
    EXPECT_FALSE(assembly.Add(stray, &error));
    EXPECT_NE(error.find("does not fit"), std::string::npos) << error;
}

TEST(AgentWire, TheFirstTextOfAPartCountsAndAResultHasABound) {
    Result result;
    result.name = "gen2";
    result.summary = {{"format", "plexa-host summary 2"}, {"answered", 606000}};
    const std::vector<Part> parts = SplitResult(result, 16);
    ASSERT_GT(parts.size(), 2u);
    ResultAssembly assembly;
    std::string error;
    for (const Part& p : parts) {
        ASSERT_TRUE(assembly.Add(p, &error)) << error;
        // The same part again (a message sent twice) changes nothing.
        ASSERT_TRUE(assembly.Add(p, &error)) << error;
    }
    // Another text for a part already here would change what was counted: refused, the first kept.
    for (const Part& p : parts) {
        // The forged text keeps the length, so only its content can give it away. It has to differ
        // from the part's own text, since an identical part is accepted as a repeat.
        Part forged = p;
        forged.text = p.text == "6" ? "7" : std::string(p.text.size(), '1');
        // By now the assembly holds every part, so this also covers a late change to a result that
        // is already complete.
        EXPECT_FALSE(assembly.Add(forged, &error));
        EXPECT_NE(error.find("came again with another text"), std::string::npos) << error;
    }
    Result back;
    // The refused texts must have left no trace: Take still gives 606000, not a number made of 1s.
    ASSERT_TRUE(assembly.Take(&back, &error)) << error;
    EXPECT_EQ(back.summary["answered"], 606000);

    // Parts that add up past 16 MiB are refused at the one that passes it, whatever the count said.
    ResultAssembly huge;
    // Each part adds 1 MiB. Indexes 0 to 15 bring the total to exactly 16 MiB, which is still
    // allowed; the part with index 16 would pass it and is refused, so the loop stops with index
    // at 16. The count of 4096 is the highest a part may claim, so the count is not what stops it.
    const std::string mib(size_t{1} << 20, ' ');
    uint32_t index = 0;
    while (huge.Add(Part{"gen2", index, 4096, mib}, &error)) ++index;
    EXPECT_EQ(index, 16u);
    EXPECT_NE(error.find("larger than the limit of 16 MiB"), std::string::npos) << error;
}

TEST(AgentWire, AShippedChainNamesNoServerFileOrCredentials) {
    // `runs` is the verdict expected of CheckShippedChain: true if an agent may take the chain,
    // false if it must refuse it.
    struct Case {
        const char* chain;
        bool runs;
    };
    // The bridge element itself is allowed, with a subject and a timeout; the attributes naming a
    // server, credentials or TLS files are what get it refused. The last chain is not well-formed
    // XML and is refused as well.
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
    // In a NATS subject a dot separates tokens, and * and > are wildcards, so a name holding one
    // of them would change which subject is meant. An empty name is refused too.
    for (const char* bad : {"", "a.b", "a b", "a/b", "a*", ">"}) EXPECT_FALSE(IsPlainToken(bad)) << bad;
    // PlainToken repairs a name instead of refusing it: the dot becomes an underscore and the
    // hyphen stays. An empty name becomes "agent", because an empty token would not pass
    // IsPlainToken.
    EXPECT_EQ(PlainToken("host.example-12"), "host_example-12");
    EXPECT_EQ(PlainToken(""), "agent");
}
