// plexa-host run as a user runs it: the example chains, the default chain,
// the JSON summary, the encodings and the management requests.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli_expect.h"
#include "cli_json.h"
#include "cli_process.h"
#include "tests/support/sanitized_build.h"

namespace {

using cli_test::CountOf;
using cli_test::RunHost;
using cli_test::SummaryNumber;
using cli_test::SummaryText;

// The same joined path goes in as an argument and is expected back, character for character, on
// the summary's chain line, so both sides have to be built here.
std::string Example(const std::string& name) { return std::string(PLEXA_EXAMPLES_DIR) + "/" + name; }

// Appends to the caller's own arguments and names no encoding: the tests that match UTF-8 text
// pass --encoding themselves, and the encoding test needs runs without the option to reach the
// automatic choice.
std::vector<std::string> Args(std::vector<std::string> args) {
    args.insert(args.end(), {"--module", PLEXA_MODULE_FILE, "--no-progress"});
    return args;
}

// One example chain and what its run must show. A null testLine skips the search for a
// running-test line, and answers is false where no count of answered requests is demanded, as for
// the benchmark.
struct ExampleCase {
    const char* file;
    const char* modeTitle;
    const char* startLine;  // UTF-8, as shown with --encoding utf-8
    const char* testLine;   // a line of the running test
    bool answers;
};

TEST(CliRun, EachExampleChainRunsItsTestAndEndsClean) {
    const ExampleCase cases[] = {
        {"async.xml", "asynchronous test (send_flag 0)", "异步测试！！！\n", "线程：0开始发送\n", true},
        {"sync.xml", "synchronous test (send_flag 2)", "同步测试开始………………\n", "Thread:0  Tick:", true},
        {"bench.xml", "message codec benchmark (send_flag 1)", "EsbMessage 测试开始………………\n", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // A short report interval, so the synchronous senders report within the run.
        auto r = RunHost(
            Args({Example(c.file), "--duration", "2", "--encoding", "utf-8", "--arg", "synprint_count=100"}));
        // ASSERT leaves the whole test, so a chain that fails to run also stops the cases after
        // it; the EXPECT checks below let the loop go on.
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(c.startLine), std::string::npos) << r.out;
        // The guard is needed because std::string::find must not be given a null pointer, which is
        // what the benchmark's case holds here.
        if (c.testLine) {
            EXPECT_NE(r.out.find(c.testLine), std::string::npos) << r.out;
        }
        EXPECT_EQ(SummaryText(r.out, "test mode"), c.modeTitle);
        EXPECT_EQ(SummaryText(r.out, "chain"), Example(c.file));
        if (c.answers) {
            EXPECT_GT(SummaryNumber(r.out, "requests answered"), 0) << r.out;
        }
        // A run may answer requests and still leave something behind, so the end state is checked
        // apart from the exit status: no message still live, no thread left and no forward
        // refused.
        EXPECT_EQ(SummaryNumber(r.out, "live messages"), 0) << r.out;
        EXPECT_EQ(SummaryNumber(r.out, "threads left"), 0) << r.out;
        EXPECT_EQ(SummaryNumber(r.out, "refused forwards"), 0);
        // Every worker of the client reports its end (thread_num of the example).
        EXPECT_GE(CountOf(r.out, "norvclient CMessageServiceImpl::ThreadFunc end\n"), 1u) << r.out;
        // The word is searched for anywhere in standard error, so even a harmless message
        // containing "error" in lower case would fail this test.
        EXPECT_EQ(r.err.find("error"), std::string::npos) << r.err;
    }
}

TEST(CliRun, DefaultChainIsTheAsynchronousExampleAndItsJsonAgreesWithTheText) {
    auto printed = RunHost(Args({"--print-default-chain"}));
    ASSERT_EQ(printed.status, 0);
    // Compared byte for byte: a change to async.xml, even in white space, has to be made to the
    // built-in chain as well.
    EXPECT_EQ(printed.out, cli_test::ReadFile(Example("async.xml")));

    const std::string json = std::string(PLEXA_TEST_TMP) + "/default_run.json";
    // A summary left by an earlier run would otherwise be parsed if this run wrote none.
    std::remove(json.c_str());
    auto r = RunHost(Args({"--duration", "2", "--json", json}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(SummaryText(r.out, "chain"), "built-in default");
    EXPECT_EQ(SummaryText(r.out, "test mode"), "asynchronous test (send_flag 0)");
    long long answered = SummaryNumber(r.out, "requests answered");
    EXPECT_GT(answered, 0);

    cli_test::JsonReader summary;
    ASSERT_TRUE(summary.Parse(cli_test::ReadFile(json))) << cli_test::ReadFile(json);
    EXPECT_EQ(summary.Text("mode"), "async");
    EXPECT_EQ(summary.Text("stopped_by"), "duration");
    // The JSON reader hands out doubles, which hold whole numbers exactly up to 2^53, so counts
    // can be compared for equality without a tolerance.
    EXPECT_EQ(summary.Number("answered"), static_cast<double>(answered));
    EXPECT_EQ(summary.Number("live_messages"), 0);
    EXPECT_EQ(summary.Number("threads_left"), 0);
    EXPECT_EQ(summary.Number("refused_puts"), SummaryNumber(r.out, "refused puts"));
    EXPECT_EQ(summary.Number("latency_ns.samples"), SummaryNumber(r.out, "latency samples"));
    // Every answer ends a request's life: at least that many samples.
    EXPECT_GE(summary.Number("latency_ns.samples"), static_cast<double>(answered));
    // The histogram holds exactly the samples, its buckets in rising order.
    size_t buckets = static_cast<size_t>(summary.Number("histogram_ns.buckets.size"));
    // With no buckets the loop below would check nothing, so the test stops here instead.
    ASSERT_GT(buckets, 0u);
    // lastBound starts below zero so that a first bucket with bound 0 still counts as rising. Each
    // bucket is a pair of bound and count: [1000, 3] then [2000, 1] would pass the order check,
    // give a total of 4 and leave lastBound at 2000.
    double total = 0, lastBound = -1;
    for (size_t i = 0; i < buckets; ++i) {
        std::string at = "histogram_ns.buckets[" + std::to_string(i) + "]";
        EXPECT_GT(summary.Number(at + "[0]"), lastBound);
        lastBound = summary.Number(at + "[0]");
        total += summary.Number(at + "[1]");
    }
    EXPECT_EQ(total, summary.Number("latency_ns.samples"));
    EXPECT_LE(summary.Number("latency_ns.p50"), summary.Number("latency_ns.p99"));
    EXPECT_LE(summary.Number("latency_ns.p99"), summary.Number("latency_ns.max"));
    // After the loop lastBound is the highest bucket's bound, which has to equal the reported
    // maximum exactly, not merely lie near it.
    EXPECT_EQ(lastBound, summary.Number("latency_ns.max"));
}

// A body one byte past what a host message keeps: warned about before the
// start, counted in the summary and its JSON, and the run is not sound.
TEST(CliRun, ABodyTheHostCannotKeepIsCountedAndEndsTheRunWithStatus4) {
    // A gigabyte's filler in a sanitizer's build is no test of the count.
    if (plexa_test::kSanitized) GTEST_SKIP() << "a sanitizer's build";
    const std::string json = std::string(PLEXA_TEST_TMP) + "/body_not_kept.json";
    std::remove(json.c_str());
    // Without input parameters, so that the body is the filler.
    const std::string chain = cli_test::WriteTempFile(
        "body_not_kept.xml",
        R"(<chain><pub><AppInfo AppName="t" AppID="1" SvrName="s" SvrID="1"/></pub>)"
        R"(<plugin><args send_flag="2" sendthread_num="1" reg_wait_time="0" synprint_count="1000000" )"
        R"(pack_size="1073741825"/></plugin></chain>)");
    // The chain's pack_size is 1073741825, or 2^30 + 1, against a limit of 2^30 = 1073741824, so
    // the smallest excess is what gets tried.
    auto r = RunHost(Args({chain, "--duration", "1", "--json", json}));
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_NE(r.err.find("pack_size=\"1073741825\">: longer than the 1073741824 bytes a host message keeps"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("[plexa-host] error: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("request bodies were not kept by the host's messages"), std::string::npos) << r.err;
    const long long answered = SummaryNumber(r.out, "requests answered");
    // Without this check the comparison below could pass with both figures at 0.
    EXPECT_GT(answered, 0) << r.out;
    // Every request went without its body, warm-up included.
    EXPECT_GE(SummaryNumber(r.out, "bodies not kept"), answered) << r.out;
    cli_test::JsonReader summary;
    // The JSON summary has to be written and complete even though the run ends with status 4.
    ASSERT_TRUE(summary.Parse(cli_test::ReadFile(json)));
    EXPECT_EQ(summary.Number("bodies_not_kept"), SummaryNumber(r.out, "bodies not kept"));
}

TEST(CliRun, EncodingOptionShowsGbkBytesOrUtf8Text) {
    struct Case {
        std::vector<std::string> options;
        const char* locale;
        bool utf8;
    };
    const Case cases[] = {
        {{"--encoding", "gbk"}, "LC_ALL=C.UTF-8", false},
        {{"--encoding", "utf-8"}, "LC_ALL=C", true},
        {{"--encoding", "gbk"}, "LC_ALL=C", false},
        {{}, "LC_ALL=C", true},        // auto: a plain C locale says nothing about the terminal
        {{}, "LC_ALL=POSIX", true},
        {{}, "LC_ALL=C.UTF-8", true},  // auto on a UTF-8 locale
    };
    for (const auto& c : cases) {
        // options[1] is the encoding's name; it is read only when the list is not empty, since the
        // automatic cases have no elements.
        SCOPED_TRACE(std::string(c.locale) + (c.options.empty() ? " auto" : " " + c.options[1]));
        cli_test::RunSetup setup;
        setup.args = Args({"--duration", "1"});
        setup.args.insert(setup.args.end(), c.options.begin(), c.options.end());
        // LC_ALL takes precedence over LANG and the other LC_ variables, so the locale of whoever
        // runs the tests does not decide the outcome.
        setup.env = {c.locale};
        auto r = RunHost(setup);
        ASSERT_EQ(r.status, 0) << r.err;
        // Both directions are checked: the line in the other encoding must be absent and the
        // expected one present. For gbk under C.UTF-8 that means no UTF-8 bytes of the line and at
        // least one GBK copy, so the option wins over the locale.
        EXPECT_EQ(r.out.find(c.utf8 ? cli_test::kAsyncLineGbk : cli_test::kAsyncLineUtf8), std::string::npos);
        EXPECT_NE(r.out.find(c.utf8 ? cli_test::kAsyncLineUtf8 : cli_test::kAsyncLineGbk), std::string::npos)
            << r.out;
    }
}

TEST(CliRun, ManagementRequestsPrintTheirAnswerTables) {
    auto r = RunHost(Args({"--duration", "2", "--encoding", "utf-8", "--manage", "0", "--manage", "1"}));
    ASSERT_EQ(r.status, 0) << r.err;
    // The space after the number ends it, so that a function 2 is not counted when the output
    // names a function 20.
    EXPECT_EQ(CountOf(r.out, "[plexa-host] management function 0 "), 1u);
    EXPECT_NE(r.out.find("function_id"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("function_name"), std::string::npos);
    EXPECT_NE(r.out.find("mf_GetFuncList"), std::string::npos);
    EXPECT_NE(r.out.find("GetMsgsInQ"), std::string::npos);
    EXPECT_NE(r.out.find("获取IESBQ最大个数"), std::string::npos);
    // The queue figures of function 1, by their declared names.
    EXPECT_NE(r.out.find("MsgInQ"), std::string::npos);
    EXPECT_NE(r.out.find("MaxMsgInQ"), std::string::npos);
    EXPECT_NE(r.out.find("DealedMsgs"), std::string::npos);

    auto repeated = RunHost(Args({"--duration", "2", "--manage", "2", "--manage-every", "0.5"}));
    ASSERT_EQ(repeated.status, 0) << repeated.err;
    // Two seconds hold four intervals of 0.5 s; asking for three leaves room for a slow start.
    EXPECT_GE(CountOf(repeated.out, "[plexa-host] management function 2 "), 3u) << repeated.out;

    // An unregistered function does not cut the run short: the status becomes 4, yet the summary
    // is still printed and shows no live messages.
    auto unknown = RunHost(Args({"--duration", "1", "--manage", "7"}));
    EXPECT_EQ(unknown.status, 4);
    EXPECT_NE(unknown.err.find("management function 7 is not registered"), std::string::npos) << unknown.err;
    EXPECT_EQ(SummaryNumber(unknown.out, "live messages"), 0) << "the run itself still ends clean";
}

TEST(CliRun, HelpExplainsEveryOptionWithAnExample) {
    auto r = RunHost({"--help"});
    ASSERT_EQ(r.status, 0);
    // The list is fixed, so a new option is checked for only once it is added here.
    for (const char* option : {"--module", "--duration", "--encoding", "--json", "--manage", "--manage-every",
                               "--arg", "--answer", "--no-progress", "--print-default-chain", "CHAIN.xml"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    EXPECT_GE(CountOf(r.out, "e.g. --"), 8u) << r.out;
    EXPECT_NE(r.out.find("Examples:"), std::string::npos);
}

}  // namespace
