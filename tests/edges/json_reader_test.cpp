// The reader of this host's JSON documents: a text is taken whole or
// refused with its place (a member given twice, a number past a double,
// nesting past 64 levels, no JSON at all), members are read only of their
// kind and range with the member named, and a summary of any other shape
// than the one this host writes is refused before anything adds it up.
#include "host/results/json_reader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "host/results/run_summary.h"
#include "host/results/summary_check.h"
#include "host/results/summary_json.h"

using plexa_host::Json;
using plexa_host::JsonMembers;

namespace {

// The brackets balance, so Nested(2) is [[]] and valid JSON at every depth: a refusal of such a
// text can only come from the limit on nesting. One level is one pair, which lets the cases put 64
// and 65 on either side of that limit.
std::string Nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// The README's example of a summary, as a user's tool would take it.
Json ReadmeExample() {
    // The README is read from the source tree, not from a copy beside the tests, so an edit of its
    // example is checked by the next run.
    std::ifstream file(std::string(PLEXA_SOURCE_DIR) + "/README.md");
    const std::string readme((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The inner find gives the place of the heading and the outer one starts there, so JSON blocks
    // earlier in the README are passed over. The heading's wording and the json fence right at the
    // block's start are both relied on here.
    const size_t start = readme.find("```json\n", readme.find("### The JSON summary"));
    // The 8 is the length of the opening fence with its line break: three backticks, four letters
    // and the newline. Searching from start + 8 keeps the opening fence from being found as the
    // closing one.
    const size_t end = readme.find("```", start + 8);
    // parse throws on malformed text, so a broken example ends the calling test instead of handing
    // on an empty document.
    return Json::parse(readme.substr(start + 8, end - start - 8));
}

}  // namespace

TEST(JsonReader, ATextIsReadWholeOrRefusedWithItsPlace) {
    // Each row pairs a text with the start of the error it must give. Where the rest of the
    // message is the parser's own wording, the row stops at "is not JSON: " and leaves that open.
    const struct {
        std::string text;
        const char* said;  // nullptr: read
    } cases[] = {
        {R"({"a": 1, "b": {"a": 2}, "c": [{"a": 3}, {"a": 4}]})", nullptr},
        {R"({"answered": 606000, "answered": 606001007})", "run.json: member answered: given twice"},
        {R"({"series": [{"t": 0}, {"t": 1, "answers": 2, "answers": 3}]})",
         "run.json: member series[1].answers: given twice"},
        {R"({"rate": {"target_per_s": 1e400}})",
         "run.json: member rate.target_per_s: the number 1e400 lies beyond the range of a number"},
        {R"({"buckets": [[1, 2], [3, -1e999]]})", "run.json: member buckets[1][1]: the number -1e999"},
        {"[1e400]", "run.json: member [0]: the number 1e400"},
        {R"({"big": 123456789012345678901234567890})", nullptr},  // a float, within a double's range
        {Nested(64), nullptr},
        {Nested(65), "run.json: nested deeper than 64 levels"},
        {Nested(1000000), "run.json: nested deeper than 64 levels"},
        {"", "run.json is not JSON: "},
        {R"({"a": 1} trailing)", "run.json is not JSON: "},
        {"{\"a\": \"\xff\"}", "run.json is not JSON: "},
    };
    for (const auto& c : cases) {
        // The document and the error are new for each row, so nothing left by one text can make
        // the next one look read or refused.
        Json json;
        std::string error;
        const bool read = plexa_host::ParseJsonText(c.text, "run.json", &json, &error);
        // Nested(1000000) is two million characters long; a failure shows only the first 60 of any
        // text.
        const std::string shown = c.text.substr(0, 60);
        if (c.said == nullptr) {
            EXPECT_TRUE(read) << shown << ": " << error;
            continue;
        }
        EXPECT_FALSE(read) << shown;
        // rfind with position 0 can match only at the very start, so this is a prefix test: 0 when
        // the error begins with the expected words, npos otherwise.
        EXPECT_EQ(error.rfind(c.said, 0), 0u) << shown << ": " << error;
    }
    // What was read keeps its members in their order, the same name in other objects allowed.
    Json json;
    std::string error;
    ASSERT_TRUE(plexa_host::ParseJsonText(R"({"z": 1, "a": {"z": 2}, "m": [3]})", "x", &json, &error));
    // The names are out of alphabetical order on purpose: an object that sorted its members would
    // be written as a, m, z. The z inside a shows that the check for repeats is made per object,
    // not over the whole document.
    EXPECT_EQ(json.dump(), R"({"z":1,"a":{"z":2},"m":[3]})");
}

TEST(JsonReader, MembersAreReadOnlyOfTheirKindAndRange) {
    // big is 2^53 + 1, the first whole number a double cannot hold. long is spliced in as 100
    // letters, enough to be cut in an error, and inner holds a number, a text and an object so
    // that paths through a list can be tried.
    const Json doc = Json::parse(R"({"n": 5, "neg": -3, "frac": 1.5, "whole": 7.0, "big": 9007199254740993,
        "text": "many", "flag": true, "nul": null, "obj": {"inner": [1, "x", {"deep": "y"}]},
        "long": ")" + std::string(100, 'x') +
                                 R"("})");
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing: each row sees
        // only the reader it is handed.
        bool (*read)(JsonMembers&);
        const char* said;  // nullptr: read
    };
    const Case cases[] = {
        {"a count",
         [](JsonMembers& m) {
             uint64_t v;
             // v has no value until Count succeeds; the && reads it only then. The other rows that
             // compare a value rely on the same order.
             return m.Count("n", &v) && v == 5;
         },
         nullptr},
        {"a whole float as count",
         [](JsonMembers& m) {
             uint64_t v;
             // 7.0 is parsed as a float but has no fraction, so it still counts as 7, while 1.5 is
             // refused further down.
             return m.Count("whole", &v) && v == 7;
         },
         nullptr},
        {"a count as text",
         [](JsonMembers& m) {
             uint64_t v;
             return m.Count("text", &v);
         },
         "f: member text: expected a count, found text \"many\""},
        {"a negative count",
         [](JsonMembers& m) {
             uint64_t v;
             return m.Count("neg", &v);
         },
         "f: member neg: expected a count, found the number -3"},
        {"a fraction as count",
         [](JsonMembers& m) {
             uint64_t v;
             return m.Count("frac", &v);
         },
         "f: member frac: expected a count, found the number 1.5"},
        {"a count past 2^53",
         [](JsonMembers& m) {
             uint64_t v;
             return m.Count("big", &v);
         },
         "f: member big: expected a count, found the number 9007199254740993"},
        {"a count of a bound",
         [](JsonMembers& m) {
             uint64_t v;
             // The third argument is the largest count allowed, itself included: 5 against a bound
             // of 4 is refused, and the message then names the bound.
             return m.Count("n", &v, 4);
         },
         "f: member n: expected a count of at most 4, found the number 5"},
        {"a flag as count",
         [](JsonMembers& m) {
             uint64_t v;
             return m.Count("flag", &v);
         },
         "f: member flag: expected a count, found true"},
        {"a missing count",
         [](JsonMembers& m) {
             uint64_t v;
             // A member that is absent is reported as "nothing", which keeps it apart from one
             // that is present but null.
             return m.Count("none", &v);
         },
         "f: member none: expected a count, found nothing"},
        {"a whole number below its range",
         [](JsonMembers& m) {
             int64_t v;
             return m.Whole("neg", &v, 0, 9);
         },
         "f: member neg: expected a whole number from 0 to 9, found the number -3"},
        {"a signed whole number",
         [](JsonMembers& m) {
             int64_t v;
             // The same -3 was refused for the range 0 to 9 just above, so the sign alone is no
             // ground for refusal, only the range is.
             return m.Whole("neg", &v, -5, 5) && v == -3;
         },
         nullptr},
        {"a number",
         [](JsonMembers& m) {
             double v;
             return m.Number("frac", &v, 0, 2) && v == 1.5;
         },
         nullptr},
        {"a number out of range",
         [](JsonMembers& m) {
             double v;
             return m.Number("n", &v, 0, 2);
         },
         "f: member n: expected a number from 0 to 2, found the number 5"},
        {"a null as number",
         [](JsonMembers& m) {
             double v;
             return m.Number("nul", &v, 0, 2);
         },
         "f: member nul: expected a number from 0 to 2, found null"},
        {"a text as text",
         [](JsonMembers& m) {
             std::string v;
             return m.Text("text", &v) && v == "many";
         },
         nullptr},
        {"a number as text",
         [](JsonMembers& m) {
             std::string v;
             return m.Text("n", &v);
         },
         "f: member n: expected a text, found the number 5"},
        {"a long text shown cut",
         [](JsonMembers& m) {
             uint64_t v;
             return m.Count("long", &v);
         },
         "f: member long: expected a count, found text \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...\""},
        {"a list as object", [](JsonMembers& m) { return m.Object("obj").Object("inner").Ok(); },
         "f: member obj.inner: expected an object, found a list"},
        {"an item of a list",
         [](JsonMembers& m) {
             uint64_t v;
             // Each step adds its part to the path, a name after a dot or an index in brackets,
             // which gives obj.inner[1] in the message.
             return m.Object("obj").List("inner").Count(1, &v);
         },
         "f: member obj.inner[1]: expected a count, found text \"x\""},
        {"a member deep down",
         [](JsonMembers& m) {
             uint64_t v;
             return m.Object("obj").List("inner").Object(2).Count("deep", &v);
         },
         "f: member obj.inner[2].deep: expected a count, found text \"y\""},
        {"an item past the end",
         [](JsonMembers& m) {
             std::string v;
             // inner has three items, 0 to 2, so 3 is the first index past the end; it is refused
             // like a missing member.
             return m.Object("obj").List("inner").Text(3, &v);
         },
         "f: member obj.inner[3]: expected a text, found nothing"},
        {"the first refusal kept",
         [](JsonMembers& m) {
             uint64_t v;
             std::string t;
             // The result is dropped on purpose. The second read asks for the right kind and would
             // succeed alone, yet it must return false and leave the first message in place, so a
             // caller may read many members and look at the error once.
             m.Count("text", &v);
             return m.Text("text", &t);
         },
         "f: member text: expected a count"},
    };
    for (const Case& c : cases) {
        // A refusal sticks to its reader, so one shared by all rows would fail every row after the
        // first refusal.
        JsonMembers members(doc, "f");
        const bool read = c.read(members);
        if (c.said == nullptr) {
            EXPECT_TRUE(read && members.Ok()) << c.what << ": " << members.Error();
            continue;
        }
        EXPECT_FALSE(read) << c.what;
        // The error is asked of the outermost reader, though some rows fail in one reached through
        // Object or List: a refusal deep down has to arrive here.
        EXPECT_EQ(members.Error().rfind(c.said, 0), 0u) << c.what << ": " << members.Error();
    }
    JsonMembers list(Json::array(), "f");
    uint64_t v = 0;
    EXPECT_FALSE(list.Count("n", &v));
    // The document itself is of the wrong kind, so there is no member to name and the message goes
    // straight from the file's name to what was expected.
    EXPECT_EQ(list.Error(), "f: expected an object, found a list");
}

TEST(SummaryCheck, WhatTheHostWritesPassesAndEveryMemberOfAnotherShapeIsNamed) {
    const Json example = ReadmeExample();
    std::string error;
    // The example is the base of every edited summary below. It has to pass untouched, or the
    // refusals would not show that the edit caused them.
    ASSERT_TRUE(plexa_host::CheckSummary(example, "example", &error)) << error;
    // The writer's own, with a target rate, the benchmark's figures and an unknown end of threads.
    plexa_host::RunSummary s;
    s.mode = "bench";
    s.rate.target = 0.5;
    s.rate.senders = 1;
    s.latency.Record(2000);
    s.serviceTime.Record(1000);
    s.threadsLeft = -1;
    s.series.push_back(plexa_host::SeriesRecord{});
    s.series.back().paced = true;
    // Writer and check are held together here: if SummaryToJson gives a member a shape
    // CheckSummary does not know, this fails.
    ASSERT_TRUE(plexa_host::CheckSummary(plexa_host::SummaryToJson(s), "written", &error)) << error;

    const struct {
        // The place is a JSON Pointer, where a list index is a plain step, while the message uses
        // the reader's notation: /histogram_ns/buckets/1/1 is reported as
        // histogram_ns.buckets[1][1].
        const char* pointer;
        Json value;
        const char* said;
    } cases[] = {
        {"/mode", 5, "run.json: member mode: expected a text, found the number 5"},
        {"/series", Json::parse(R"([1, "x"])"),
         "run.json: member series[0]: expected an object, found the number 1"},
        {"/warmup_s", "long",
         "run.json: member warmup_s: expected a number of 0 or more, found text \"long\""},
        {"/rate", Json::parse(R"({"target_per_s": "fast"})"),
         "run.json: member rate.target_per_s: expected a number of 0 or more, found text \"fast\""},
        {"/send_flag", "0", "run.json: member send_flag: expected a count, found text \"0\""},
        {"/answered", -1, "run.json: member answered: expected a count, found the number -1"},
        {"/histogram_ns/buckets/0", Json::parse("[375, 1, 2]"),
         "run.json: member histogram_ns.buckets[0]: expected 2 items, found 3"},
        {"/histogram_ns/buckets/1/1", 0.5, "run.json: member histogram_ns.buckets[1][1]: expected a count"},
        {"/percentiles_ns/3/0", 101,
         "run.json: member percentiles_ns[3][0]: expected a number from 0 to 100"},
        {"/latency_ns/p99", "1 ms", "run.json: member latency_ns.p99: expected a count"},
        {"/settings/args/send_num", 5, "run.json: member settings.args.send_num: expected a text"},
        {"/thresholds_missed", Json::parse("[3]"), "run.json: member thresholds_missed[0]: expected a text"},
        {"/series/1/warmup", 0,
         "run.json: member series[1].warmup: expected true or false, found the number 0"},
        {"/nats", Json::parse(R"({"hosts": [{"name": "a", "answered": "x"}]})"),
         "run.json: member nats.hosts[0].answered: expected a count, found text \"x\""},
        {"/nats", Json::parse(R"({"per_second": [[1, 2], [3, "x"]]})"),
         "run.json: member nats.per_second[1][1]: expected a count"},
        // The bridge's member of every transport, checked alike.
        {"/mqtt", Json::parse(R"({"refused_by_broker": "x"})"),
         "run.json: member mqtt.refused_by_broker: expected a count, found text \"x\""},
        {"/amqp", Json::parse(R"({"hosts": [{"name": 3}]})"),
         "run.json: member amqp.hosts[0].name: expected a text, found the number 3"},
        {"/format", "plexa-host summary 1",
         "run.json: member format: expected \"plexa-host summary 2\" or \"plexa-host serve 2\", found text "
         "\"plexa-host summary 1\""},
    };
    for (const auto& c : cases) {
        // Each row edits its own copy, so exactly one place differs from the accepted example and
        // the refusal must name it.
        Json edited = example;
        // Indexing by pointer replaces the value there, or adds the member if the object has none
        // of that name, so a row can also bring in a whole member such as /mqtt.
        edited[Json::json_pointer(c.pointer)] = c.value;
        EXPECT_FALSE(plexa_host::CheckSummary(edited, "run.json", &error)) << c.pointer;
        EXPECT_EQ(error.rfind(c.said, 0), 0u) << c.pointer << ": " << error;
    }
    // A serve's summary has members of its own.
    const Json serve = {{"format", plexa_host::kServeSummaryFormat}, {"served", "lots"}};
    // Only two members are given, and the message is about served, not about one left out: the
    // format selects the serve's members.
    EXPECT_FALSE(plexa_host::CheckSummary(serve, "serve.json", &error));
    EXPECT_EQ(error, "serve.json: member served: expected a count, found text \"lots\"");
}
