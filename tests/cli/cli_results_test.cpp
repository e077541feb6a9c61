// What a run keeps and gates on, as a user sees it: each mode's own figures
// (the codec benchmark's from the module's lines), the warm-up, the time
// series in the JSON and the CSV, the histogram log read back by an
// independent reader, and the thresholds' exit statuses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/cli_expect.h"
#include "tests/cli/cli_process.h"
#include "tests/cli/cli_run_files.h"

namespace {

using cli_test::Args;
using cli_test::Example;
using cli_test::ReadFile;
using cli_test::ReadJson;
using cli_test::RunHost;
using cli_test::SummaryNumber;
using cli_test::SummaryText;
using Json = nlohmann::ordered_json;

std::string Temp(const std::string& name) { return std::string(PLEXA_TEST_TMP) + "/results_" + name; }


// The benchmark's report lines as the module printed them (GBK), per thread:
// cycles and milliseconds added up.
std::map<int, std::pair<long long, long long>> BenchLines(const std::string& out) {
    const std::string thread = "\xcf\xdf\xb3\xcc\xba\xc5\xa3\xba";            // 线程号：
    const std::string count = "\xb4\xce\xca\xfd\xa3\xba";                     // 次数：
    const std::string interval = "\xca\xb1\xbc\xe4\xbc\xe4\xb8\xf4\xa3\xba";  // 时间间隔：
    std::map<int, std::pair<long long, long long>> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Esb\xb2\xe2", 0) != 0) continue;
        const size_t t = line.find(thread), c = line.find(count), i = line.find(interval);
        if (t == std::string::npos || c == std::string::npos || i == std::string::npos) continue;
        auto& figures = lines[std::atoi(line.c_str() + t + thread.size())];
        figures.first += std::atoll(line.c_str() + c + count.size());
        figures.second += std::atoll(line.c_str() + i + interval.size());
    }
    return lines;
}

TEST(CliResults, TheCodecBenchmarkSummarisesTheModulesOwnLines) {
    const std::string json = Temp("bench.json");
    auto r = RunHost(Args({Example("bench.xml"), "--duration", "3.5", "--warmup", "0", "--arg",
                                "synprint_count=2000", "--json", json}));
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = BenchLines(r.out);
    ASSERT_EQ(lines.size(), 2u) << "bench.xml runs two threads that report:\n" << r.out;
    const Json summary = ReadJson(json);
    const Json& bench = summary["bench"];
    EXPECT_EQ(bench["threads_configured"], 2);
    EXPECT_EQ(bench["threads_reported"], 2);
    double total = 0;
    for (const Json& thread : bench["threads"]) {
        const auto& [cycles, ms] = lines.at(thread["thread"].get<int>());
        EXPECT_EQ(thread["cycles"], cycles) << "every report line counted, byte-exact as printed";
        EXPECT_EQ(thread["interval_ms"], ms);
        const double rate = cycles * 1000.0 / ms;
        EXPECT_NEAR(thread["cycles_per_s"].get<double>(), rate, 0.01);
        total += rate;
    }
    EXPECT_NEAR(bench["cycles_per_s"].get<double>(), total, 0.1);
    EXPECT_NEAR(static_cast<double>(SummaryNumber(r.out, "cycles/s")), total, 1.0) << r.out;
    EXPECT_NE(SummaryText(r.out, "cycles/s").find("(2 of 2 threads reported)"), std::string::npos) << r.out;
    // The benchmark's message and the registration are no request: no latency sample.
    EXPECT_EQ(summary["latency_ns"]["samples"], 0);
    EXPECT_EQ(summary["latency_kind"], "in-process lifetime");

    // The cycles/s are a rate a threshold can hold the benchmark to.
    auto missed = RunHost(Args({Example("bench.xml"), "--duration", "3.5", "--min-rate", "1e12"}));
    EXPECT_EQ(missed.status, 6) << missed.err;
    EXPECT_NE(missed.err.find("threshold missed: cycles/s"), std::string::npos) << missed.err;
}

TEST(CliResults, TheSynchronousTestCountsItsAnswersAndNotTheRegistration) {
    // The client holds the registration's answer for reg_wait_time (here 800 ms) before its
    // senders start: that is no request's latency.
    const std::string json = Temp("sync.json");
    auto r = RunHost(Args({Example("sync.xml"), "--duration", "2", "--arg", "reg_wait_time=800", "--arg",
                           "synprint_count=100000000", "--json", json}));
    ASSERT_EQ(r.status, 0) << r.err;
    const Json summary = ReadJson(json);
    EXPECT_EQ(summary["mode"], "sync");
    EXPECT_GT(summary["answered"].get<uint64_t>(), 0u) << "answers counted before any synprint_count line";
    EXPECT_EQ(summary["latency_ns"]["samples"], summary["answered"]);
    EXPECT_LT(summary["latency_ns"]["max"].get<uint64_t>(), 800000000u);
}

TEST(CliResults, TheWarmupIsLeftOutAndTheSeriesCoversEverySecond) {
    const std::string json = Temp("warm.json"), csv = Temp("warm.csv");
    auto r = RunHost(Args({"--duration", "3", "--warmup", "1", "--json", json, "--csv", csv}));
    ASSERT_EQ(r.status, 0) << r.err;
    const Json s = ReadJson(json);
    EXPECT_NEAR(s["warmup_s"].get<double>(), 1.0, 0.2);
    EXPECT_GT(s["answered_in_warmup"].get<uint64_t>(), 0u);
    EXPECT_NE(SummaryText(r.out, "warm-up").find("left out"), std::string::npos) << r.out;

    // Each second's answers add up to the run's, split at the warm-up's end.
    uint64_t inWarmup = 0, after = 0;
    double covered = 0;
    for (const Json& second : s["series"]) {
        (second["warmup"].get<bool>() ? inWarmup : after) += second["answers"].get<uint64_t>();
        covered += second["seconds"].get<double>();
        EXPECT_LE(second["p50_ns"].get<uint64_t>(), second["p99_ns"].get<uint64_t>());
        EXPECT_LE(second["p99_ns"].get<uint64_t>(), second["max_ns"].get<uint64_t>());
    }
    EXPECT_GE(s["series"].size(), 3u);
    EXPECT_NEAR(covered, s["duration_s"].get<double>(), 0.01);
    EXPECT_EQ(inWarmup, s["answered_in_warmup"].get<uint64_t>());
    EXPECT_EQ(after, s["answered"].get<uint64_t>());
    // Lifetimes end when a message is released, answers count when it is handed back: the two
    // differ by the messages in flight at the warm-up's end, not by the warm-up's answers.
    EXPECT_NEAR(s["latency_ns"]["samples"].get<double>(), s["answered"].get<double>(),
                s["answered_in_warmup"].get<double>() / 10)
        << "the histogram starts after the warm-up too";

    // The CSV holds the same records.
    std::istringstream lines(ReadFile(csv));
    std::string header, line;
    std::getline(lines, header);
    EXPECT_EQ(
        header.rfind("t_s,seconds,warmup,answers,answers_per_s,p50_ns,p99_ns,max_ns,refused,timed_out,", 0),
        0u)
        << header;
    size_t rows = 0;
    uint64_t csvAnswers = 0;
    while (std::getline(lines, line)) {
        std::istringstream cells(line);
        std::string cell;
        for (int i = 0; i < 4 && std::getline(cells, cell, ','); ++i) {
        }
        csvAnswers += std::stoull(cell);
        ++rows;
    }
    EXPECT_EQ(rows, s["series"].size());
    EXPECT_EQ(csvAnswers, inWarmup + after);
}

// The reader of histogram logs that ships with Debian's HdrHistogram, run
// on a small Java program of ours; both are found when the build is
// configured (scripts/deps.sh installs them).
TEST(CliResults, AnIndependentReaderGetsTheSummarysPercentilesFromTheHistogramLog) {
    const std::string java = PLEXA_JAVA, jar = PLEXA_HDR_JAR;
    if (java.empty() || jar.empty()) {
        const std::string missing =
            "no Java runtime or HdrHistogram jar (packages openjdk-17-jdk-headless, "
            "libhdrhistogram-java; scripts/deps.sh installs them)";
        if (std::getenv("CI") != nullptr) FAIL() << missing;
        std::fprintf(stderr, "\n*** SKIPPED: %s ***\n\n", missing.c_str());
        GTEST_SKIP() << missing;
    }
    const std::string json = Temp("hdr.json"), log = Temp("hdr.hlog");
    auto r = RunHost(Args({"--duration", "3", "--warmup", "1", "--json", json, "--hdr-log", log}));
    ASSERT_EQ(r.status, 0) << r.err;
    const Json s = ReadJson(json);

    child_process::Plan plan;
    plan.program = java;
    plan.args = {"-cp", jar, std::string(PLEXA_SOURCE_DIR) + "/tests/cli/hdr_reader/HdrLogRead.java", log};
    plan.outPath = Temp("hdr_reader.out");
    plan.errPath = Temp("hdr_reader.err");
    child_process::Child reader(plan);
    ASSERT_TRUE(reader.Started());
    ASSERT_TRUE(reader.WaitFor(std::chrono::seconds(120))) << "the reader did not end";
    ASSERT_EQ(reader.ExitStatus(), 0) << reader.Err();
    std::map<std::string, double> read;
    std::istringstream out(reader.Out());
    for (std::string key; out >> key;) out >> read[key];

    // Only the seconds after the warm-up are in the log, as in the summary's histogram.
    size_t measured = 0;
    for (const Json& second : s["series"]) measured += second["warmup"].get<bool>() ? 0 : 1;
    EXPECT_EQ(read["intervals"], static_cast<double>(measured)) << reader.Out();
    EXPECT_EQ(read["samples"], s["latency_ns"]["samples"].get<double>()) << reader.Out();
    for (const char* p : {"p50", "p99"}) {
        const double ours = s["latency_ns"][p].get<double>();
        // The same buckets: within one bucket's width (1/128), as the summary's resolution says.
        EXPECT_NEAR(read[p], ours, ours * s["histogram_ns"]["resolution"].get<double>() + 1) << p;
    }
    EXPECT_NEAR(read["max"], s["latency_ns"]["max"].get<double>(), s["latency_ns"]["max"].get<double>() / 64);
    std::printf("histogram log read back: p50 %.0f (summary %s), p99 %.0f (summary %s), %.0f samples\n",
                read["p50"], s["latency_ns"]["p50"].dump().c_str(), read["p99"],
                s["latency_ns"]["p99"].dump().c_str(), read["samples"]);
}

TEST(CliResults, AMissedThresholdSaysWhichAndEndsWithItsOwnStatus) {
    const struct {
        const char* what;
        std::vector<std::string> args;
        int status;
        const char* said;
    } cases[] = {
        {"all met", {"--min-rate", "1", "--max-p99", "10s", "--max-errors", "0"}, 0, ""},
        {"rate", {"--min-rate", "1e12"}, 6, "threshold missed: answers/s"},
        {"p99", {"--max-p99", "1ns"}, 6, "threshold missed: latency p99"},
        {"errors", {"--max-errors", "0", "--answer", "refuse_every=3"}, 6, "threshold missed: errors"},
        {"nothing answered", {"--arg", "send_num=0"}, 7, "error: the run measured nothing"},
        {"a duration without a unit", {"--max-p99", "5"}, 2, "not a duration: give a number with its unit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--duration", "1"});
        auto r = RunHost(Args(args));
        EXPECT_EQ(r.status, c.status) << r.err;
        if (*c.said != '\0') {
            EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        }
        if (c.status == 0) {
            EXPECT_EQ(r.err.find("threshold missed"), std::string::npos) << r.err;
        }
    }
}

TEST(CliResults, ARefusedForwardIsOneErrorThoughTheClientAlsoPrintsIt) {
    // Every third request refused: the answering service counts each one and
    // the client prints "TransferMsg err" for each.
    const std::string json = Temp("refusals.json");
    auto r = RunHost(Args({"--duration", "1", "--answer", "refuse_every=3", "--json", json}));
    ASSERT_EQ(r.status, 0) << r.err;
    const Json s = ReadJson(json);
    const uint64_t refused = s["refused_forwards"].get<uint64_t>();
    ASSERT_GT(refused, 0u);
    EXPECT_EQ(s["module_error_lines"].get<uint64_t>(), refused);
    EXPECT_EQ(s["refusal_error_lines"].get<uint64_t>(), refused);
    EXPECT_EQ(s["errors"].get<uint64_t>(), refused + s["refused_puts"].get<uint64_t>());
    const std::string line = "errors             " + std::to_string(s["errors"].get<uint64_t>()) +
                             " (refused " + std::to_string(s["errors"].get<uint64_t>()) +
                             ", timed out 0, other lines 0)";
    // A value too long for its line goes on under itself: read it as one line.
    const std::string unwrapped = std::regex_replace(r.out, std::regex("\n\\[plexa-host\\] {19,}"), " ");
    EXPECT_NE(unwrapped.find(line), std::string::npos) << r.out;
}

TEST(CliResults, AResultNamedDashGoesToStandardOutputAndTheConsoleToStandardError) {
    for (const char* option : {"--json", "--csv"}) {
        SCOPED_TRACE(option);
        auto r = RunHost(Args({"--duration", "1", option, "-"}));
        ASSERT_EQ(r.status, 0) << r.err;
        if (std::string(option) == "--json") {
            const Json s = Json::parse(r.out);  // standard output holds the document alone
            EXPECT_GT(s["answered"].get<uint64_t>(), 0u);
        } else {
            EXPECT_EQ(r.out.rfind("t_s,seconds,warmup,", 0), 0u) << r.out;
            EXPECT_EQ(r.out.find("[plexa-host]"), std::string::npos) << r.out;
        }
        EXPECT_NE(r.err.find("[plexa-host] requests answered"), std::string::npos) << r.err;
        // The client's lines go there too; its workers' end lines come in every run, however slow.
        EXPECT_NE(r.err.find("CMessageServiceImpl::ThreadFunc end"), std::string::npos) << r.err;
    }
    auto both = RunHost(Args({"--duration", "1", "--json", "-", "--csv", "-"}));
    EXPECT_EQ(both.status, 2);
    EXPECT_NE(both.err.find("only one of --json, --csv and --hdr-log"), std::string::npos) << both.err;
}

}  // namespace

namespace {

bool IsPng(const std::string& path) {
    const std::string png = ReadFile(path);
    return png.rfind("\x89PNG\r\n\x1a\n", 0) == 0 && png.size() > 5000;
}

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

TEST(CliResults, PlotDrawsEachKindOfRunApartWithItsOwnPictures) {
    const std::string a = Temp("plot_a's.json"), b = Temp("plot_b.json"), bench = Temp("plot_bench.json"),
                      rated = Temp("plot_rated.json");
    ASSERT_EQ(RunHost(Args({"--duration", "2", "--warmup", "1", "--json", a})).status, 0);
    ASSERT_EQ(RunHost(Args({"--duration", "2", "--arg", "sendthread_num=2", "--json", b})).status, 0);
    ASSERT_EQ(RunHost(Args({Example("bench.xml"), "--duration", "3", "--json", bench})).status, 0);
    ASSERT_EQ(RunHost(Args({"--duration", "2", "--rate", "5000", "--json", rated})).status, 0);
    struct Case {
        const char* what;
        std::vector<std::string> inputs;
        std::vector<std::string> pictures, absent;
        std::vector<std::string> inScript;  // each at least once in the script
    };
    const Case cases[] = {
        {"two runs of one kind overlaid",
         {a, b},
         {"throughput.png", "latency.png"},
         {"latency_vs_rate.png"},
         // Each run in both legends (a quote in a file name stays text), the warm-up shaded,
         // latencies in human units (a tick in microseconds, whichever decade the run's fastest
         // answer opens: 1 us here, 10 us in an instrumented build), the spectrum's end at the
         // maximum.
         {"title 'results_plot_a''s.json: ", "title 'results_plot_b.json: ", "'warm-up'", " \xc2\xb5s' ",
          "'max' ", "(asynchronous test, in-process lifetime)"}},
        {"the codec benchmark: its cycles, no latency",
         {bench},
         {"throughput.png"},
         {"latency.png"},
         {"Cycles per second", "'cycles per second'"}},
        {"a paced run: the target, both latencies and the p99 against the rate",
         {rated},
         {"throughput.png", "latency.png", "latency_vs_rate.png"},
         {},
         {"results_plot_rated.json: target rate", "results_plot_rated.json: service time", "'5 k/s' 5000",
          "from the intended start"}},
        {"kinds apart",
         {a, bench},
         {"throughput-async-in-process-lifetime.png", "latency-async-in-process-lifetime.png",
          "throughput-bench.png"},
         {"throughput.png", "latency-bench.png"},
         {}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const std::string dir = Temp("plots" + std::to_string(i));
        std::vector<std::string> args = {"plot"};
        args.insert(args.end(), c.inputs.begin(), c.inputs.end());
        args.insert(args.end(), {"-o", dir});
        auto r = RunHost(args);
        ASSERT_EQ(r.status, 0) << r.err;
        for (const std::string& picture : c.pictures) EXPECT_TRUE(IsPng(dir + "/" + picture)) << picture;
        for (const std::string& picture : c.absent) EXPECT_FALSE(Exists(dir + "/" + picture)) << picture;
        const std::string script = ReadFile(dir + "/plot.gnuplot");
        for (const std::string& text : c.inScript) EXPECT_NE(script.find(text), std::string::npos) << text;
    }
    // A microsecond tick stands at its value in nanoseconds.
    {
        const std::string script = ReadFile(Temp("plots0") + "/plot.gnuplot");
        const std::regex tick("'([0-9]+) \xc2\xb5s' ([0-9]+)");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(script, m, tick)) << script;
        EXPECT_EQ(std::stoll(m[2].str()), std::stoll(m[1].str()) * 1000) << m[0].str();
    }
    // One paced run's point stands inside the picture, among several ticks: the axis runs past its rate.
    const std::string script = ReadFile(Temp("plots2") + "/plot.gnuplot");
    EXPECT_NE(script.find("set xrange [0:6000]"), std::string::npos) << script;

    auto refused = RunHost({"plot", Example("async.xml"), "-o", Temp("plots_refused")});
    EXPECT_EQ(refused.status, 2) << refused.err;
}

// Summaries edited by hand or by another tool: plot and merge each end with one line naming the
// file and the member, status 2, whatever the member holds.
TEST(CliResults, PlotAndMergeRefuseASummaryOfAnotherShapeNamingTheFileAndTheMember) {
    const std::string base = R"({"format": "plexa-host summary 2", "mode": "async", "send_flag": 0,
        "start_utc": "2026-12-25T10:00:00.000Z", "end_utc": "2026-12-25T10:00:03.000Z",
        "duration_s": 3.0, "warmup_s": 1.0, "answered": 606000, "answers_per_s": 303000.0,
        "latency_kind": "in-process lifetime", "histogram_ns": {"buckets": [[1000, 3], [2000, 1]]},
        "series": [{"t_s": 0.0, "seconds": 1.0, "warmup": true, "answers": 1, "answers_per_s": 1.0}]})";
    const std::string good = cli_test::WriteTempFile("results_shape_good.json", base);
    auto edited = [&base](const char* from, const char* to) {
        std::string text = base;
        const size_t at = text.find(from);
        return text.replace(at, std::string(from).size(), to);
    };
    const struct {
        const char* what;
        std::string text;
        const char* said;
    } cases[] = {
        {"a mode that is a number", edited("\"mode\": \"async\"", "\"mode\": 5"),
         "member mode: expected a text, found the number 5"},
        {"a series of other things", edited("\"series\": [{", "\"series\": [1, \"x\", {"),
         "member series[0]: expected an object, found the number 1"},
        {"a warm-up in words", edited("\"warmup_s\": 1.0", "\"warmup_s\": \"long\""),
         "member warmup_s: expected a number of 0 or more, found text \"long\""},
        {"a target rate in words",
         edited("\"send_flag\": 0", "\"send_flag\": 0, \"rate\": {\"target_per_s\": \"fast\"}"),
         "member rate.target_per_s: expected a number of 0 or more, found text \"fast\""},
        {"a send_flag in words", edited("\"send_flag\": 0", "\"send_flag\": \"0\""),
         "member send_flag: expected a count, found text \"0\""},
        {"a number past a double", edited("\"duration_s\": 3.0", "\"duration_s\": 1e400"),
         "member duration_s: the number 1e400 lies beyond the range of a number"},
        {"a count given twice",
         edited("\"answered\": 606000", "\"answered\": 606000, \"answered\": 606001007"),
         "member answered: given twice"},
    };
    for (const auto& c : cases) {
        const std::string bad = cli_test::WriteTempFile("results_shape_bad.json", c.text);
        const std::string copy = cli_test::WriteTempFile("results_shape_copy.json", c.text);
        auto plot = RunHost({"plot", bad, "-o", Temp("shape_plots")});
        auto merge = RunHost({"merge", good, bad});
        // The same wrong type in both inputs, where the types agree, is refused as well.
        auto both = RunHost({"merge", bad, copy});
        for (const auto* r : {&plot, &merge, &both}) {
            EXPECT_EQ(r->status, 2) << c.what << ": " << r->err;
            EXPECT_NE(r->err.find(bad + ": "), std::string::npos) << c.what << ": " << r->err;
            EXPECT_NE(r->err.find(c.said), std::string::npos) << c.what << ": " << r->err;
            EXPECT_EQ(cli_test::CountOf(r->err, "\n"), 1u) << c.what << ": one line: " << r->err;
        }
        EXPECT_EQ(merge.out.find("requests answered"), std::string::npos) << c.what << ": " << merge.out;
    }
}

}  // namespace
