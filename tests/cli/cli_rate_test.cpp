// A target rate as a user runs it: an answering service that stalls once
// shows in the latency from the intended start of every request scheduled
// during the stall, not in their service times; the rate comes from the
// command line or the chain file and reaches the summary, the JSON and the
// time series; the codec benchmark, which sends no requests, refuses it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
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
using cli_test::SummaryText;
using Json = nlohmann::ordered_json;

std::string Temp(const std::string& name) { return std::string(PLEXA_TEST_TMP) + "/rate_" + name; }

// Samples of the summary's histogram at or above `ns`.
uint64_t SamplesFrom(const Json& summary, uint64_t ns) {
    uint64_t count = 0;
    for (const Json& bucket : summary["histogram_ns"]["buckets"])
        if (bucket[0].get<uint64_t>() >= ns) count += bucket[1].get<uint64_t>();
    return count;
}

TEST(CliRate, AStallCountsForEveryRequestScheduledDuringItButNotInTheirServiceTimes) {
    // One synchronous sender, 1000 requests a second; request 500 of the
    // answering service waits 100 ms, and the sender with it. The about 100
    // requests whose slots pass meanwhile go out late, each counting its wait.
    const std::string json = Temp("stall.json");
    auto r = RunHost(Args({Example("sync.xml"), "--arg", "sendthread_num=1", "--rate", "1000", "--answer",
                           "delay_every=1000000", "--answer", "seed=999500", "--answer", "delay_ms=100",
                           "--duration", "3", "--warmup", "0", "--json", json}));
    ASSERT_EQ(r.status, 0) << r.err;
    const Json s = ReadJson(json);
    ASSERT_TRUE(s.contains("rate") && s.contains("service_time_ns")) << s.dump(1);
    EXPECT_EQ(s["rate"]["target_per_s"], 1000);
    EXPECT_EQ(s["rate"]["senders"], 1);
    const Json& latency = s["latency_ns"];
    const Json& service = s["service_time_ns"];
    EXPECT_EQ(latency["samples"], service["samples"]) << "both figures of the same requests";
    ASSERT_GE(latency["samples"].get<uint64_t>(), 1000u);

    // The stalled request itself waits at least the whole stall, and the
    // ones scheduled in the stall's first 90 ms at least 10 ms each: on a
    // loaded machine the catching up is slower, which only adds to them.
    EXPECT_GE(latency["max"].get<uint64_t>(), 100000000u);
    EXPECT_GE(SamplesFrom(s, 10000000), 85u);
    // 0.1 % of about 3000 requests: p99.9 lies among them.
    EXPECT_GE(latency["p99_9"].get<uint64_t>(), 50000000u);
    // Only the stalled request's own service time holds the stall.
    EXPECT_GE(service["max"].get<uint64_t>(), 100000000u);
    EXPECT_LT(service["p99_9"].get<uint64_t>() * 2, latency["p99_9"].get<uint64_t>())
        << "service p99.9 " << service["p99_9"] << " against latency p99.9 " << latency["p99_9"];
    EXPECT_NE(r.out.find("latency from       each request's intended start"), std::string::npos) << r.out;
    EXPECT_NE(SummaryText(r.out, "service time p99.9"), "") << r.out;
}

TEST(CliRate, TheChainsRateOrTheOptionReachesSummaryJsonAndSeries) {
    const std::string chain = Temp("chain.xml");
    {
        std::string text = ReadFile(Example("async.xml"));
        const std::string end = "</chain>";
        text.insert(text.rfind(end), "  <host rate=\"3000\"/>\n");
        std::ofstream(chain, std::ios::binary) << text;
    }
    struct Case {
        const char* what;
        std::vector<std::string> extra;
        double target;
    };
    const Case cases[] = {{"from the chain file", {}, 3000},
                          {"the option overrides it", {"--rate", "2000"}, 2000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string json = Temp("series.json"), csv = Temp("series.csv");
        std::vector<std::string> args = {chain,    "--duration", "2.2",   "--warmup", "0",
                                         "--json", json,         "--csv", csv};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        auto r = RunHost(Args(args));
        ASSERT_EQ(r.status, 0) << r.err;
        const Json s = ReadJson(json);
        ASSERT_TRUE(s.contains("rate")) << s.dump(1);
        EXPECT_EQ(s["rate"]["target_per_s"].get<double>(), c.target);
        EXPECT_EQ(s["rate"]["senders"], 2) << "async.xml runs two senders";
        EXPECT_NE(SummaryText(r.out, "target rate").find("over 2 senders"), std::string::npos) << r.out;
        EXPECT_NE(SummaryText(r.out, "achieved rate"), "") << r.out;
        EXPECT_NE(s["latency_kind"].get<std::string>().find("from the intended start"), std::string::npos);
        // The series: each second's requests started, and both latencies.
        uint64_t started = 0;
        for (const Json& second : s["series"]) {
            ASSERT_TRUE(second.contains("started") && second.contains("service_p99_ns")) << second.dump();
            started += second["started"].get<uint64_t>();
            EXPECT_GE(second["p99_ns"].get<uint64_t>(), second["service_p99_ns"].get<uint64_t>())
                << "no request's latency from its slot is shorter than its service time";
        }
        EXPECT_GE(started, s["rate"]["started"].get<uint64_t>());
        const std::string header = ReadFile(csv).substr(0, ReadFile(csv).find('\n'));
        EXPECT_NE(header.find(",started,started_per_s,service_p50_ns,service_p99_ns,service_max_ns"),
                  std::string::npos)
            << header;
    }

    // Without a rate the run and its outputs stay as they were: closed loop.
    const std::string json = Temp("plain.json");
    auto plain = RunHost(Args({"--duration", "1", "--warmup", "0", "--json", json}));
    ASSERT_EQ(plain.status, 0) << plain.err;
    const Json s = ReadJson(json);
    EXPECT_FALSE(s.contains("rate"));
    EXPECT_FALSE(s["series"][0].contains("started"));
    EXPECT_EQ(SummaryText(plain.out, "target rate"), "");
}

TEST(CliRate, ARequestWhoseSlotLiesAfterTheStopIsNeitherSentNorCounted) {
    // Each sender waits for its next slot when the stop comes: those requests are let go, unsent.
    const struct {
        const char* rate;
        const char* seconds;
        const char* asked;
        const char* mode;
    } cases[] = {{"0.5", "1", "0.5/s over 2 senders", "async.xml"},
                 {"10", "2", "10/s over 2 senders", "async.xml"},
                 {"3", "1", "3/s over 4 senders", "sync.xml"}};
    for (const auto& c : cases) {
        const std::string json = Temp(std::string("stop_") + c.rate + ".json");
        auto r = RunHost(Args(
            {Example(c.mode), "--rate", c.rate, "--duration", c.seconds, "--warmup", "0", "--json", json}));
        ASSERT_EQ(r.status, 0) << c.rate << ": " << r.err;
        const Json s = ReadJson(json);
        const uint64_t started = s["rate"]["started"].get<uint64_t>();
        EXPECT_GT(started, 0u) << c.rate;
        EXPECT_EQ(s["answered"].get<uint64_t>(), started) << c.rate << " " << c.mode;
        EXPECT_EQ(s["latency_ns"]["samples"].get<uint64_t>(), started) << c.rate << " " << c.mode;
        EXPECT_EQ(s["service_time_ns"]["samples"].get<uint64_t>(), started) << c.rate << " " << c.mode;
        // No latency clamped to 0: every request ran from its slot to its answer.
        EXPECT_GT(s["latency_ns"]["min"].get<uint64_t>(), 0u) << c.rate << " " << c.mode;
        EXPECT_EQ(SummaryText(r.out, "target rate"), c.asked) << r.out;
    }
}

TEST(CliRate, StagesRampAndHoldWithEachStageInTheSummaryJsonAndSeries) {
    // From the command line, and the same stages from the chain file: 0 to
    // 2000/s over 1 s, held 1 s, down to 1000/s over 0.5 s, then 0.3 s more
    // at 1000/s. The run lasts as long as its stages. The last stage is only
    // counted: a machine that holds the run's process back for a moment
    // catches up in it, where the stop would cut the stage before it short.
    const std::string chain = Temp("stages.xml");
    {
        std::string text = ReadFile(Example("async.xml"));
        text.insert(text.rfind("</chain>"),
                    "  <host>\n    <stage duration=\"1s\" rate=\"2k\"/>\n    <stage duration=\"1000ms\" "
                    "rate=\"hold\"/>\n    <stage duration=\"0.5\" rate=\"1000\"/>\n    <stage "
                    "duration=\"300ms\" rate=\"hold\"/>\n  </host>\n");
        std::ofstream(chain, std::ios::binary) << text;
    }
    const struct {
        const char* what;
        std::vector<std::string> args;
    } cases[] = {
        {"--stages", {"--stages", "1s:2k,1s:hold,500ms:1000,300ms:hold"}},
        {"the chain's <stage>s", {chain}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string json = Temp("stages.json"), csv = Temp("stages.csv");
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--json", json, "--csv", csv});
        auto r = RunHost(Args(args));
        ASSERT_EQ(r.status, 0) << r.err;
        const Json s = ReadJson(json);
        ASSERT_TRUE(s.contains("stages")) << s.dump(1);
        EXPECT_EQ(s["warmup_s"], 0) << "stages leave no warm-up out unless asked";
        EXPECT_GE(s["duration_s"].get<double>(), 2.8);
        EXPECT_LT(s["duration_s"].get<double>(), 4.8) << "the stages' 2.8 s after the registration";
        const Json& stages = s["stages"];
        ASSERT_EQ(stages.size(), 4u) << stages.dump(1);
        const double targets[][3] = {
            {0, 2000, 1000}, {2000, 2000, 2000}, {2000, 1000, 1500}};  // from, to, mean
        uint64_t started = stages[3]["started"].get<uint64_t>();
        EXPECT_EQ(stages[3]["from_per_s"].get<double>(), 1000);
        EXPECT_EQ(stages[3]["to_per_s"].get<double>(), 1000);
        for (size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            const Json& st = stages[i];
            EXPECT_EQ(st["index"], i + 1);
            EXPECT_EQ(st["from_per_s"].get<double>(), targets[i][0]);
            EXPECT_EQ(st["to_per_s"].get<double>(), targets[i][1]);
            EXPECT_TRUE(st["held"].get<bool>()) << st.dump();
            // The schedule's own count for the stage's measured part, and the requests started in it.
            const double measured = st["measured_s"].get<double>();
            EXPECT_NEAR(st["target_requests"].get<double>(), targets[i][2] * measured,
                        0.02 * targets[i][2] + 2);
            EXPECT_NEAR(st["started"].get<double>(), st["target_requests"].get<double>(),
                        0.01 * st["target_requests"].get<double>() + 2);
            EXPECT_GT(st["latency_ns"]["p99"].get<uint64_t>(), 0u);
            EXPECT_GE(st["latency_ns"]["p99"].get<uint64_t>(), st["service_time_ns"]["p50"].get<uint64_t>());
            started += st["started"].get<uint64_t>();
        }
        EXPECT_NEAR(static_cast<double>(started), s["rate"]["started"].get<double>(), 2);
        EXPECT_TRUE(s["rate"]["staged"].get<bool>());
        // The series carries the schedule's rate of each second beside the started one.
        double asked = 0;
        for (const Json& second : s["series"]) {
            ASSERT_TRUE(second.contains("target_per_s")) << second.dump();
            asked += second["target_per_s"].get<double>() * second["seconds"].get<double>();
        }
        EXPECT_NEAR(asked, 1000 + 2000 + 750 + 300, 60);
        EXPECT_NE(ReadFile(csv).find(",service_max_ns,target_per_s\n"), std::string::npos);
        // The summary's table: a line each, within 80 columns.
        EXPECT_NE(r.out.find("[plexa-host] stage length target/s"), std::string::npos) << r.out;
        const size_t second = r.out.find("[plexa-host] 2 ");
        ASSERT_NE(second, std::string::npos) << r.out;
        const std::string line = r.out.substr(second, r.out.find('\n', second) - second);
        EXPECT_NE(line.find("2.0k  "), std::string::npos) << line;
        EXPECT_NE(line.find(" yes "), std::string::npos) << line;
        EXPECT_LE(line.size(), 80u) << line;
    }

    const struct {
        std::vector<std::string> args;
        const char* says;
    } refused[] = {
        {{"--stages", "1s:1000", "--rate", "5"}, "--rate excludes --stages"},
        {{"--stages", "1s:fast"}, "'1s:fast' is not a stage: give DURATION:RATE or DURATION:hold"},
        {{"--stages", "0s:1000"}, "sends nothing"},
        {{Example("bench.xml"), "--stages", "1s:1000"}, "--stages: nobody reads it"},
        {{"--stages", "1s:1000,1s:hold", "--warmup", "2s"}, "is not shorter than the run (2 s, its stages)"},
    };
    for (const auto& c : refused) {
        auto r = RunHost(Args(c.args));
        EXPECT_EQ(r.status, 2) << c.args[0] << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

// A sweep's own options and the built module: its steps show no progress line and no client lines.
std::vector<std::string> SweepArgs(std::vector<std::string> args) {
    args.insert(args.end(), {"--module", PLEXA_MODULE_FILE});
    return args;
}

TEST(CliRate, SweepFindsTheCapacityOfAnAnsweringServiceCappedByItsProcessingTime) {
    // 4 workers of 10 ms each answer about 400 a second (less by what their
    // sleeps overrun, measured here closed loop first). The bound lies far
    // above a loaded machine's jitter; past the capacity the queue grows
    // by the excess each second, so a few per cent past it the p99 of a
    // step's 2 s lies above the bound.
    const std::vector<std::string> capped = {"--answer", "workers=4", "--answer", "processing_ms=10"};
    std::vector<std::string> closed = {"--duration", "2.5",    "--warmup",
                                       "0.5",        "--json", Temp("capacity.json")};
    closed.insert(closed.end(), capped.begin(), capped.end());
    auto measured = RunHost(Args(closed));
    ASSERT_EQ(measured.status, 0) << measured.err;
    const double capacity = ReadJson(Temp("capacity.json"))["answers_per_s"].get<double>();
    ASSERT_GT(capacity, 150) << "the four workers answer far fewer than their 400 a second";

    const std::string json = Temp("sweep.json");
    std::vector<std::string> args = {"sweep",
                                     "--from",
                                     std::to_string(capacity / 2),
                                     "--to",
                                     std::to_string(capacity * 1.5),
                                     "--max-p99",
                                     "100ms",
                                     "--step-duration",
                                     "2s",
                                     "--warmup",
                                     "500ms",
                                     "--json",
                                     json};
    args.insert(args.end(), capped.begin(), capped.end());
    auto r = RunHost(SweepArgs(args));
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    const Json s = ReadJson(json);
    const Json& sweep = s["sweep"];
    const double knee = sweep["knee_per_s"].get<double>();
    // Within 5 % of the capacity: no lower than the closed loop reached, no
    // higher than the workers' own 400 a second allow (a busy machine's
    // closed loop can fall short of them by more than 5 %).
    EXPECT_GE(knee, 0.95 * capacity) << r.out;
    EXPECT_LE(knee, 1.05 * 400) << r.out;
    EXPECT_EQ(sweep["bound_p99_ns"], 100000000);
    // The steps: rising until the first one past the knee, then narrowing; the knee is the
    // highest within the bound, and each within the bound held its rate with its p99 below it.
    const Json& steps = sweep["steps"];
    ASSERT_GE(steps.size(), 3u) << steps.dump(1);
    double highestWithin = 0;
    for (const Json& step : steps) {
        const bool within = step["within_bound"].get<bool>();
        if (within) {
            EXPECT_TRUE(step["held"].get<bool>()) << step.dump();
            EXPECT_LE(step["p99_ns"].get<uint64_t>(), 100000000u) << step.dump();
            highestWithin = std::max(highestWithin, step["target_per_s"].get<double>());
        }
        EXPECT_NEAR(step["achieved_per_s"].get<double>(), step["target_per_s"].get<double>(),
                    0.05 * step["target_per_s"].get<double>())
            << step.dump();
    }
    EXPECT_EQ(highestWithin, knee);
    EXPECT_FALSE(sweep["knee_at_top"].get<bool>()) << "the range reaches past the capacity";
    EXPECT_NE(r.out.find("[sweep] knee: "), std::string::npos) << r.out;

    // A bound nothing meets is a missed threshold.
    std::vector<std::string> none = {"sweep", "--from",          "100", "--to",     "200", "--max-p99",
                                     "1us",   "--step-duration", "0.5", "--warmup", "0"};
    none.insert(none.end(), capped.begin(), capped.end());
    auto missed = RunHost(SweepArgs(none));
    EXPECT_EQ(missed.status, 6) << missed.out << missed.err;
    EXPECT_NE(missed.out.find("knee: none"), std::string::npos) << missed.out;
    auto wrong = RunHost(SweepArgs({"sweep", "--from", "2k", "--to", "1k", "--max-p99", "5ms"}));
    EXPECT_EQ(wrong.status, 2) << wrong.err;
}

TEST(CliRate, ARateNobodyCanHoldIsSaidAndTheBenchmarkRefusesOne) {
    // One synchronous sender whose every answer takes 2 ms cannot send 2000 a second.
    auto slow = RunHost(Args({Example("sync.xml"), "--arg", "sendthread_num=1", "--answer", "processing_ms=2",
                              "--rate", "2000", "--duration", "1.5", "--warmup", "0"}));
    ASSERT_EQ(slow.status, 0) << slow.err;
    EXPECT_NE(SummaryText(slow.out, "rate held").find("NO"), std::string::npos) << slow.out;
    EXPECT_NE(slow.err.find("warning: the target rate was not held"), std::string::npos) << slow.err;

    auto bench = RunHost(Args({Example("bench.xml"), "--rate", "1000", "--duration", "1"}));
    EXPECT_EQ(bench.status, 2) << bench.err;
    EXPECT_NE(bench.err.find("--rate 1000: nobody reads it: the codec benchmark sends no requests"),
              std::string::npos)
        << bench.err;
    auto zero = RunHost(Args({"--rate", "0"}));
    EXPECT_EQ(zero.status, 2) << zero.err;
}

}  // namespace
