// The pieces of plexa-host that its end-to-end runs cannot pin down: the GBK
// decoder on bytes that are not GBK, the chain file's overrides, the
// answering-service settings and the JSON text of a summary.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "cli_json.h"
#include "common/config_number.h"
#include "host/cli/output_converter.h"
#include "host/esb/message_factory.h"
#include "host/results/run_series.h"
#include "host/results/run_summary.h"
#include "host/results/summary_json.h"
#include "host/results/thresholds.h"
#include "host/run/answer_settings.h"
#include "host/run/chain_file.h"
#include "host/run/module_lines.h"
#include "host/text/console_lines.h"

namespace {

using plexa_host::Assignments;

// One decoder serves all the cases in turn, so a byte held back by one call would show up in the
// next. The third case ends in the lone lead byte 0xD2, which must come out in that same call, and
// the fourth then starts with a fresh character.
TEST(CliParts, GbkDecoderConvertsGbkAndPassesOtherBytesOn) {
    plexa_host::GbkDecoder decoder;
    struct Case {
        std::string gbk, utf8;
    };
    // In the fourth case 0xFF must pass through without taking the following 0xB3 with it, or the
    // second character would be lost. The literals with \xff are split before the letter b because
    // b is a hex digit and would be read as part of the escape.
    const Case cases[] = {
        {"\xd2\xec\xb2\xbd\xb2\xe2\xca\xd4\xa3\xa1\n", "异步测试！\n"},
        {"Thread:0  Tick:5\n", "Thread:0  Tick:5\n"},
        // 0xFF starts no GBK character; a lead byte at the very end has no second byte.
        {"a\xff"
         "b\xd2",
         "a\xff"
         "b\xd2"},
        {"\xcf\xdf\xff\xb3\xcc", "线\xff程"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(decoder.ToUtf8(c.gbk), c.utf8);
}

TEST(CliParts, OverridesSetTheClientsArgsAndTheAnsweringService) {
    plexa_host::Chain chain;
    std::string error;
    // The empty path selects the built-in chain. The first list overrides attributes of the
    // client's <args>, the second the answering service's settings.
    ASSERT_TRUE(plexa_host::LoadChain("", {{"send_flag", "7"}, {"sendthread_num", "3"}}, {{"workers", "2"}},
                                      &chain, &error))
        << error;
    EXPECT_EQ(chain.source, "built-in default");
    EXPECT_EQ(chain.serviceName, "norvclient");
    // 7 reads as the client reads it: clamped to 2, the synchronous test.
    EXPECT_EQ(chain.sendFlag, 2);
    EXPECT_EQ(chain.mode, "sync");
    EXPECT_STREQ(chain.plugin.child("args").attribute("sendthread_num").value(), "3");
    // The node the module is given carries the overridden value.
    IConfigNode* plugin = chain.document.Wrap(chain.plugin);
    ASSERT_NE(plugin, nullptr);
    // Clamping affects the host's own reading and not the document: chain.sendFlag is 2 while the
    // attribute still says 7, so the client gets the value as given and does its own clamping.
    EXPECT_EQ(PLEXA2::ParseConfigNumber(plugin->Child("args")->Attr("send_flag")), 7);
    bool workersSet = false;
    // The list may hold other settings beside the override, so the pair is searched for instead of
    // being expected at a fixed place.
    for (const auto& [key, value] : chain.answerSettings) workersSet |= key == "workers" && value == "2";
    EXPECT_TRUE(workersSet);
}

TEST(CliParts, TheAsynchronousWindowIsMadeUpFront) {
    // The built-in chain: 2 senders of window 2000, 2 workers.
    constexpr int64_t idle = plexa_host::CMessageFactory::kMostIdlePerThread;
    struct Case {
        Assignments args;
        int64_t messages;
    };
    // The expected figure is senders * (window + 1) plus the idle allowance for each sender and
    // worker. The default gives 2 * 2001 and 2 + 2 = 4 allowances. With 3 senders and thread_num 0
    // there are still 4, so zero workers count as one. 500 senders are cut to 100, which gives 100
    // * 101 and 100 + 2 allowances. The last case would need 100 * 1001 = 100100 messages for its
    // windows alone, and the answer is then 0, not a reduced number.
    const Case cases[] = {
        {{}, 2 * 2001 + 4 * idle},
        {{{"sendthread_num", "3"}, {"transfer_num", "16"}, {"thread_num", "0"}}, 3 * 17 + 4 * idle},
        {{{"sendthread_num", "500"}, {"transfer_num", "100"}},
         100 * 101 + 102 * idle},   // at most 100 senders
        {{{"send_flag", "2"}}, 0},  // no window
        {{{"send_flag", "1"}}, 0},
        {{{"send_num", "0"}}, 0},  // sends nothing
        {{{"sendthread_num", "0"}}, 0},
        {{{"transfer_num", "-5"}}, 0},
        {{{"sendthread_num", "100"}, {"transfer_num", "1000"}}, 0},  // more than is worth making up front
    };
    for (const Case& c : cases) {
        plexa_host::Chain chain;
        std::string error;
        // Loading must succeed even for values such as -5 or 0 senders: they are valid overrides
        // that merely leave nothing to make up front.
        ASSERT_TRUE(plexa_host::LoadChain("", c.args, {}, &chain, &error)) << error;
        EXPECT_EQ(plexa_host::AsyncWindowMessages(chain), c.messages)
            << (c.args.empty() ? std::string("default") : c.args.front().first + "=" + c.args.front().second);
    }
}

TEST(CliParts, ChainShapeIsChecked) {
    struct Case {
        const char* body;
        const char* problem;  // empty: accepted
    };
    // The first two cases mark the limits of what is accepted: every optional part present, and
    // just <pub> with <AppInfo> plus <plugin>. Each later case departs from such a chain in one
    // point, so its message can have one cause.
    const Case cases[] = {
        {"<chain service='c'><pub><AppInfo/></pub><plugin/><answer/><bridge/></chain>", ""},
        {"<chain><pub><AppInfo/></pub><plugin/></chain>", ""},
        {"<chains><pub><AppInfo/></pub><plugin/></chains>", "the root element must be <chain>"},
        {"<chain><pub/><plugin/></chain>", "<pub> has no <AppInfo> element"},
        {"<chain><pub><AppInfo/></pub><plugin/><answers/></chain>", "unknown element <answers>"},
        {"<chain name='x'><pub><AppInfo/></pub><plugin/></chain>", "unknown attribute 'name' of <chain>"},
        {"<chain service=''><pub><AppInfo/></pub><plugin/></chain>", "the service name is empty"},
        {"<chain><pub><AppInfo/></pub><plugin/><answer/><answer/></chain>", "more than one <answer>"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // The number gives each case a file of its own, so the check for the path in the message
        // cannot be met by the name of another case's file.
        std::string path = std::string(PLEXA_TEST_TMP) + "/shape" + std::to_string(n++) + ".xml";
        FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputs(c.body, file);
        // Closing flushes the text to disk. LoadChain opens the file by its path and could
        // otherwise find it empty.
        std::fclose(file);
        plexa_host::Chain chain;
        std::string error;
        bool loaded = plexa_host::LoadChain(path, {}, {}, &chain, &error);
        if (*c.problem == '\0') {
            EXPECT_TRUE(loaded) << error;
        } else {
            EXPECT_FALSE(loaded);
            EXPECT_NE(error.find(c.problem), std::string::npos) << error;
            // The message has to name the file as well as the problem, since the person reading it
            // may have several chains.
            EXPECT_NE(error.find(path), std::string::npos) << error;
        }
    }
}

TEST(CliParts, AnswerSettingsAreReadStrictly) {
    struct Case {
        Assignments settings;
        bool ok;
    };
    // The range belongs to the setting, not to numbers in general: misaddress_index takes -5 while
    // workers refuses -1, and answer_registration takes 0 but not 2. A number with trailing text,
    // as in 2x, is refused as a whole instead of being read as 2.
    const Case cases[] = {
        {{{"workers", "4"}, {"processing_ms", "3"}, {"refuse_every", "10"}, {"name", "echo"}}, true},
        {{{"answer_registration", "0"}, {"misaddress_index", "-5"}}, true},
        {{{"workers", "-1"}}, false},
        {{{"workers", "2x"}}, false},
        {{{"workers", ""}}, false},
        {{{"answer_registration", "2"}}, false},
        {{{"processing", "1"}}, false},
        {{{"name", ""}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings[0].first + "=" + c.settings[0].second);
        plexa_host::AnswerSettings settings;
        std::string error;
        // On success the error text is printed only if the expectation fails. The settings object
        // is new for each case, so no value carries over from the one before.
        EXPECT_EQ(plexa_host::ReadAnswerSettings(c.settings, &settings, &error), c.ok) << error;
        if (!c.ok) {
            // A refusal must name the offending key. Each refused case has a single setting, so
            // the first key is the one at fault.
            EXPECT_NE(error.find(c.settings[0].first), std::string::npos) << error;
        }
    }
    plexa_host::AnswerSettings settings;
    std::string error;
    ASSERT_TRUE(plexa_host::ReadAnswerSettings({{"workers", "4"}, {"delay_every", "5"}, {"delay_ms", "7"}},
                                               &settings, &error));
    EXPECT_EQ(settings.options.workers, 4);
    EXPECT_EQ(settings.options.delayEvery, 5u);
    EXPECT_EQ(settings.options.delayMs, 7);
    // The description mentions what was set here and nothing about the settings left at their
    // defaults. delay_every and delay_ms are joined into one phrase because neither means much
    // without the other.
    EXPECT_EQ(plexa_host::DescribeAnswerSettings(settings), "4 workers, delays every 5th by 7 ms");
}

TEST(CliParts, SummaryJsonEscapesTextsAndCarriesTheHistogram) {
    plexa_host::RunSummary summary;
    summary.mode = "async";
    // A quote, a backslash and a line break all need escaping inside a JSON string. Reading the
    // text back must give exactly these characters again.
    summary.chain = "dir \"a\\b\"\n.xml";
    summary.module = "m.so";
    summary.stoppedBy = "SIGINT";
    summary.durationSeconds = 2.5;
    summary.answered = 3;
    summary.answersPerSecond = 1.2;
    // Two equal values and a distant one make two buckets, the first with a count of 2. That is
    // what the bucket checks below rest on.
    summary.latency.Record(1000);
    summary.latency.Record(1000);
    summary.latency.Record(5000000);
    // The second part is JSON text, not a plain string. It has to become a nested object, which is
    // why nats.published can be read below as the number 3.
    summary.extraJson.emplace_back("nats", "{\"published\": 3}");

    cli_test::JsonReader json;
    const std::string text0 = plexa_host::JsonText(plexa_host::SummaryToJson(summary));
    ASSERT_TRUE(json.Parse(text0)) << text0;
    EXPECT_EQ(json.Text("chain"), "dir \"a\\b\"\n.xml");
    EXPECT_EQ(json.Text("stopped_by"), "SIGINT");
    EXPECT_EQ(json.Number("duration_s"), 2.5);
    EXPECT_EQ(json.Number("latency_ns.samples"), 3);
    EXPECT_EQ(json.Number("latency_ns.max"), 5000000);
    EXPECT_EQ(json.Number("histogram_ns.buckets.size"), 2);
    EXPECT_EQ(json.Number("histogram_ns.buckets[0][1]"), 2);
    // Bounds are the buckets' highest values, the last one capped at the maximum.
    EXPECT_GE(json.Number("histogram_ns.buckets[0][0]"), 1000);
    EXPECT_EQ(json.Number("histogram_ns.buckets[1][0]"), 5000000);
    EXPECT_EQ(json.Number("nats.published"), 3);

    // The same summary as text for a person: 2.5 becomes 2.50 s, and 5000000 ns becomes 5.00 ms.
    // The line breaks in the expected texts make sure nothing follows the value.
    std::string text = plexa_host::FormatSummary(summary, "[p] ");
    EXPECT_NE(text.find("[p] duration           2.50 s (stopped by SIGINT)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[p] latency max        5.00 ms\n"), std::string::npos) << text;
}

// The members of a document and their JSON types, as "path: type" lines;
// a list by its first item, the settings' maps by their type alone.
void Shape(const plexa_host::Json& value, const std::string& path, std::set<std::string>* shape) {
    // Whole and fractional numbers share one name, so an example showing 2 agrees with a writer
    // giving 2.5.
    shape->insert(path + ": " + (value.is_number() ? std::string("number") : value.type_name()));
    // The keys in these two maps depend on the settings of a run, so the example and the summary
    // built in the test may differ there. The maps themselves are already recorded by the line
    // above.
    if (path == "settings.args" || path == "settings.answer") return;
    if (value.is_object())
        for (const auto& [key, member] : value.items())
            Shape(member, path.empty() ? key : path + "." + key, shape);
    // An empty list leaves just its own line, without the shape of its items. A summary to be
    // compared therefore needs at least one item in each list whose members matter.
    if (value.is_array() && !value.empty()) Shape(value.front(), path + "[]", shape);
}

TEST(CliParts, TheReadmesJsonExampleIsWhatTheWriterWrites) {
    std::ifstream file(std::string(PLEXA_SOURCE_DIR) + "/README.md");
    // The extra parentheses around the first iterator keep this from being parsed as the
    // declaration of a function.
    const std::string readme((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const size_t section = readme.find("### The JSON summary");
    ASSERT_NE(section, std::string::npos);
    // The search starts at the section's heading, so a JSON block earlier in the README is not
    // taken for the example.
    const size_t start = readme.find("```json\n", section);
    ASSERT_NE(start, std::string::npos);
    const size_t end = readme.find("```", start + 8);
    // The opening fence with its line break is 8 characters long, hence start + 8. This form of
    // parse throws on malformed JSON, so a broken example fails the test here.
    const plexa_host::Json example = plexa_host::Json::parse(readme.substr(start + 8, end - start - 8));

    // A summary of the same kind of run, as the writer writes it.
    plexa_host::RunSummary s;
    // The maps, the histogram and the series are filled because Shape learns a list's members from
    // its first item. Without the SeriesRecord the fields of a series entry would appear in the
    // example and seem not to be written.
    s.mode = "async";
    s.args = {{"thread_num", "2"}};
    s.answerSettings = {{"workers", "0"}};
    s.latency.Record(2000);
    s.series.push_back(plexa_host::SeriesRecord{});
    const plexa_host::Json written = plexa_host::SummaryToJson(s);

    std::set<std::string> shown, writes;
    Shape(example, "", &shown);
    Shape(written, "", &writes);
    // The difference is taken in both directions: a member dropped from the writer shows up in the
    // first text, one added to it but not to the README in the second.
    std::string onlyShown, onlyWritten;
    for (const auto& line : shown)
        if (!writes.count(line)) onlyShown += line + "\n";
    for (const auto& line : writes)
        if (!shown.count(line)) onlyWritten += line + "\n";
    EXPECT_EQ(onlyShown, "") << "in the README's example, not written";
    EXPECT_EQ(onlyWritten, "") << "written, not in the README's example";
    // In the same order too.
    std::vector<std::string> exampleKeys, writtenKeys;
    // The order is compared for the top-level members alone. The sets above are sorted and so
    // cannot show a difference in order.
    for (const auto& [key, value] : example.items()) exampleKeys.push_back(key);
    for (const auto& [key, value] : written.items()) writtenKeys.push_back(key);
    EXPECT_EQ(exampleKeys, writtenKeys);
    // And the member table names every one, the bench's and the bridge's too.
    const std::string table = readme.substr(end);
    for (const std::string& key : writtenKeys)
        EXPECT_NE(table.find("`" + key + "`"), std::string::npos) << key << " is not in the member table";
}

TEST(CliParts, ATextThatIsNotUtf8StillMakesValidJson) {
    plexa_host::RunSummary s;
    // Neither 0xFF nor 0xFE can occur in UTF-8, so each is replaced on its own and two replacement
    // characters (EF BF BD) are expected. The lone lead byte 0xC3 in the module's name gives one.
    s.chain = "dir/\xff\xfe-chain.xml";  // a path in another code page
    s.module = "m\xc3";                  // a cut sequence
    const std::string text = plexa_host::JsonText(plexa_host::SummaryToJson(s));
    // With exceptions turned off, parse reports bad JSON through a discarded value, so the
    // assertion can print the text that failed.
    plexa_host::Json back = plexa_host::Json::parse(text, nullptr, false);
    ASSERT_FALSE(back.is_discarded()) << text;
    EXPECT_EQ(back["chain"], "dir/\xef\xbf\xbd\xef\xbf\xbd-chain.xml");
    EXPECT_EQ(back["module"], "m\xef\xbf\xbd");

    // What the writer writes, the reader reads back as it was.
    s.chain = "a.xml";
    s.module = "m.so";
    s.startUtc = "2026-12-25T10:00:00.000Z";
    s.answered = 12;
    s.latency.RecordMany(1500, 3);
    s.latency.Record(90000);
    plexa_host::RunSummary read;
    std::string error;
    // The file names are plain again by now, since replaced bytes could not come back as they
    // were.
    ASSERT_TRUE(plexa_host::SummaryFromJson(plexa_host::SummaryToJson(s), &read, &error)) << error;
    EXPECT_EQ(read.chain, "a.xml");
    EXPECT_EQ(read.startUtc, s.startUtc);
    EXPECT_EQ(read.answered, 12u);
    EXPECT_EQ(read.latency.Count(), 4u);
    // The median is compared with that of the original histogram rather than with 1500, because
    // values are kept in buckets. The maximum is expected exactly.
    EXPECT_EQ(read.latency.Percentile(0.5), s.latency.Percentile(0.5));
    EXPECT_EQ(read.latency.Max(), 90000u);
}

TEST(CliParts, TheModulesLinesGiveTheBenchmarksCyclesAndTheErrorLines) {
    // 线程号：%d  次数：%d   时间间隔：%d ms  速度：%d个/s, as the client prints it in GBK.
    auto report = [](int thread, int cycles, int ms) {
        return "Esb\xb2\xe2\xca\xd4\xbd\xe1\xb9\xfb\xa3\xba\xcf\xdf\xb3\xcc\xba\xc5\xa3\xba" +
               std::to_string(thread) + "  \xb4\xce\xca\xfd\xa3\xba" + std::to_string(cycles) +
               "   \xca\xb1\xbc\xe4\xbc\xe4\xb8\xf4\xa3\xba" + std::to_string(ms) +
               " ms  \xcb\xd9\xb6\xc8\xa3\xba" + "1234\xb8\xf6/s  \n";
    };
    plexa_host::ModuleLineCounter counter;
    counter.Read(report(0, 1000, 10));  // in the warm-up
    // This must come between the first report and the rest: reports read before it are counted
    // apart and stay out of the per-thread figures.
    counter.EndWarmup();
    const struct {
        std::string line;
        bool counts;
    } lines[] = {
        {report(0, 200000, 80), true},
        {report(1, 200000, 100), true},
        {report(0, 100000, 20), true},
        {"EsbMessage \xb2\xe2\xca\xd4\xbf\xaa\xca\xbc\n", false},  // the benchmark's start line
        {report(0, 5, 0).replace(0, 3, "Xsb"), false},             // another text
        {"TransferMsg err\n", false},
        {"TransferMsg err\r\n", false},
        {"err\n", false},
        {"error\n", false},
    };
    for (const auto& l : lines) counter.Read(l.line);
    const plexa_host::ModuleFigures f = counter.Figures();
    EXPECT_TRUE(f.linesSeen);
    EXPECT_EQ(f.benchReportsInWarmup, 1u);
    ASSERT_EQ(f.bench.size(), 2u);
    // Thread 0 reported twice after the warm-up: 200000 + 100000 cycles in 80 + 20 ms, which is
    // 300000 in 100 ms or 3000000 a second. Its 1000 cycles from the warm-up are not included.
    EXPECT_EQ(f.bench.at(0).cycles, 300000u);
    EXPECT_EQ(f.bench.at(0).intervalMs, 100u);
    EXPECT_DOUBLE_EQ(f.bench.at(0).CyclesPerSecond(), 3000000.0);
    // The threads' rates are added, as they work side by side: thread 1 contributes 200000 cycles
    // in 100 ms, or 2000000 a second.
    EXPECT_DOUBLE_EQ(f.CyclesPerSecond(), 3000000.0 + 2000000.0);
    EXPECT_EQ(f.errorLines, 3u) << "TransferMsg err (either line end) and a round's err";
    // 1000 from the warm-up and 300000 + 200000 after it.
    EXPECT_EQ(counter.CyclesSoFar(), 501000u) << "the series counts the warm-up's cycles too";

    int32_t thread = 0, cycles = 0, ms = 0;
    EXPECT_FALSE(plexa_host::ParseBenchReport(report(0, 100, 0), &thread, &cycles, &ms)) << "no interval";
    // The first 30 bytes end right after the label of the cycles, before its number, so a line cut
    // short is refused instead of being read in part.
    EXPECT_FALSE(plexa_host::ParseBenchReport(report(0, 100, 5).substr(0, 30), &thread, &cycles, &ms));
}

TEST(CliParts, TheSeriesRecordsEachSecondsIncreaseAndTheSidesOwnCounts) {
    plexa_host::RunSeries series;
    // A sample holds totals since the start, not the figures of one second. The series has to
    // subtract the previous sample to get a record.
    auto sample = [](double at, uint64_t answered, uint64_t reconnects, uint64_t lifetimeNs) {
        plexa_host::SeriesSample s;
        s.elapsed = at;
        s.answered = answered;
        s.refused = answered / 10;
        s.side = {{"reconnects", reconnects}};
        s.lifetimes.RecordMany(lifetimeNs, answered);
        return s;
    };
    series.Add(sample(1.0, 100, 0, 1000), true);
    series.Add(sample(2.0, 300, 2, 1000), false);
    // The tail lasts 0.02 s and is merged into the record before it, which is why three samples
    // give two records.
    series.Add(sample(2.02, 310, 3, 1000), false, true);  // a tail too short for a record of its own
    const auto& r = series.Records();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_TRUE(r[0].warmup);
    EXPECT_EQ(r[0].answers, 100u);
    // From the totals 100 at 1.0 s and 310 at 2.02 s come 210 answers in 1.02 s. Refusals go the
    // same way: 31 - 10 = 21.
    EXPECT_EQ(r[1].answers, 210u);
    EXPECT_NEAR(r[1].seconds, 1.02, 1e-9);
    EXPECT_EQ(r[1].refused, 21u);
    ASSERT_EQ(r[1].side.size(), 1u);
    EXPECT_EQ(r[1].side[0], (std::pair<std::string, uint64_t>{"reconnects", 3}));
    const std::string csv = plexa_host::SeriesCsv(r);
    // The side's own counts form the last columns, with their names in the header. The line break
    // in the expected text checks that nothing follows them.
    EXPECT_NE(csv.find(",cycles,reconnects\n"), std::string::npos) << csv;
    // The second row starts at 1.000 s, lasts 1.020 s and carries the 210 answers of the merged
    // record.
    EXPECT_NE(csv.find("\n1.000,1.020,0,210,"), std::string::npos) << csv;
    // The lambda is called on the spot to build a summary around these records. In the JSON a
    // side's count is a direct member of its series entry.
    EXPECT_EQ(plexa_host::SummaryToJson([&] {
                  plexa_host::RunSummary s;
                  s.series = r;
                  return s;
              }())["series"][1]["reconnects"],
              3);
}

TEST(CliParts, TheRateIsHeldWithinOnePercentOrOneRequestPerSender) {
    struct Case {
        double target;
        double seconds;
        int32_t senders;
        uint64_t started;
        bool held;
    };
    // The shortfall allowed is the larger of 1 % of the requests asked for and one per sender. For
    // 100 a second over 2 s that is 2 of 200, more than the single sender's one, so 198 holds and
    // 197 does not. Being ahead, as with 130 of 100, is no shortfall.
    const Case cases[] = {
        // 100 asked: 1 % is one request, less than a request for each of 4 senders.
        {100, 1, 4, 96, true},
        {100, 1, 4, 95, false},
        // 10000 asked: 1 % is 100 requests, more than the senders' 4.
        {10000, 1, 4, 9900, true},
        {10000, 1, 4, 9899, false},
        {100, 2, 1, 198, true},
        {100, 2, 1, 197, false},
        {100, 1, 4, 130, true},  // ahead of the schedule
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.started) + " of " + std::to_string(c.target) + "/s, " +
                     std::to_string(c.senders) + " senders");
        plexa_host::RateFigures rate;
        rate.target = c.target;
        rate.seconds = c.seconds;
        rate.senders = c.senders;
        rate.started = c.started;
        // Judge works from the four fields set above and fills in held and achieved, so it has to
        // come after them.
        rate.Judge();
        EXPECT_EQ(rate.held, c.held);
        // The achieved rate is what was started over the time, whatever the verdict: 198 in 2 s is
        // 99 a second.
        EXPECT_DOUBLE_EQ(rate.achieved, static_cast<double>(c.started) / c.seconds);
    }
}

TEST(CliParts, MaxErrorsHoldsRefusalsTimeOutsAndTheModulesErrorLines) {
    struct Case {
        const char* what;
        uint64_t refusedPuts, refusedForwards, timedOut, errorLines;
        int64_t maxErrors;
        bool missed;
    };
    // The four counts are added up and compared with one limit. Reaching it is allowed and
    // exceeding it is a miss: 3 time-outs miss a limit of 2 but meet a limit of 3, and one of each
    // makes 4, which misses 3. Zero is a real limit that permits no error, while -1 switches the
    // check off.
    const Case cases[] = {
        {"refused puts", 1, 0, 0, 0, 0, true},    {"refused forwards", 0, 1, 0, 0, 0, true},
        {"time-outs", 0, 0, 1, 0, 0, true},       {"error lines", 0, 0, 0, 1, 0, true},
        {"time-outs above", 0, 0, 3, 0, 2, true}, {"time-outs at", 0, 0, 3, 0, 3, false},
        {"all four above", 1, 1, 1, 1, 3, true},  {"all four at", 1, 1, 1, 1, 4, false},
        {"no threshold", 1, 1, 1, 1, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plexa_host::RunSummary s;
        s.refusedPuts = c.refusedPuts;
        s.refusedForwards = c.refusedForwards;
        s.timedOut = c.timedOut;
        s.moduleFigures.errorLines = c.errorLines;
        plexa_host::Thresholds thresholds;
        thresholds.maxErrors = c.maxErrors;
        const std::vector<std::string> missed = plexa_host::MissedThresholds(s, thresholds);
        // One message covers all four kinds of error, so even the case with each of them gives a
        // single entry. ASSERT is needed because the next check reads missed[0].
        ASSERT_EQ(missed.size(), c.missed ? 1u : 0u);
        if (c.missed) {
            // The message breaks the total down by kind, and the time-outs are named even when
            // there were none.
            EXPECT_NE(missed[0].find("timed out " + std::to_string(c.timedOut)), std::string::npos)
                << missed[0];
        }
    }
}

}  // namespace

namespace {

TEST(CliParts, LongLinesWrapUnderThemselvesAndKeepEveryCharacter) {
    struct Case {
        const char* what;
        std::string first, rest, text;
        size_t width;
        std::string wrapped;
    };
    // After the 20 characters of the first prefix, the folders up to bin/ take 57 more and end at
    // column 77. The 17 characters of the file name no longer fit in 80, so the break falls after
    // that slash.
    const std::string path = "/home/someone/a/rather/long/folder/of/builds/release/bin/qsv_norvclient.so";
    // The widths are chosen to sit on the edge. The first line is exactly 12 wide and stays whole.
    // In the third case "[c] start +0.002" would just fill 16 columns, but ms would be cut off
    // from its figure, so both move down. The last text is 80 characters in 81 bytes and would be
    // broken if bytes were counted.
    const Case cases[] = {
        {"fits", "[p] ", "[p]   ", "one  two", 12, "[p] one  two\n"},
        {"broken at a space, the run of spaces kept inside a line", "[p] ", "[p]   ", "aaaa bbbb  cccc dddd",
         20, "[p] aaaa bbbb  cccc\n[p]   dddd\n"},
        {"a unit stays with its figure", "[c] ", "[c]   ", "start +0.002 ms (round trip)", 16,
         "[c] start\n[c]   +0.002 ms\n[c]   (round\n[c]   trip)\n"},
        {"a path broken after a slash", "[plexa-host] module ", "[plexa-host]   ", path, 80,
         "[plexa-host] module /home/someone/a/rather/long/folder/of/builds/release/bin/\n"
         "[plexa-host]   qsv_norvclient.so\n"},
        {"a word with no slash cut where it must", "", "", std::string(90, 'x'), 80,
         std::string(80, 'x') + "\n" + std::string(10, 'x') + "\n"},
        {"UTF-8 counted by characters", "", "",
         std::string(40, 'a') + " " + std::string(38, 'b') + "\xc2\xb5", 80,
         std::string(40, 'a') + " " + std::string(38, 'b') + "\xc2\xb5\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The whole result is compared, so the prefixes, the dropped space at a break and the
        // final line break are all checked.
        const std::string wrapped = plexa_host::WrapLines(c.first, c.rest, c.text, c.width);
        EXPECT_EQ(wrapped, c.wrapped);
    }
}

}  // namespace
