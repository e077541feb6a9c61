// Adding up the summaries of several generators (and of several serves).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>

#include "host/esb/latency_histogram.h"
#include "host/run/json_value.h"
#include "host/run/summary_merge.h"

using plexa_host::Bucket;
using plexa_host::JsonValue;

namespace {

// A run summary in the host's JSON form, its histogram from `histogram`.
std::string RunSummaryJson(const plexa_host::CLatencyHistogram& histogram, uint64_t answered, double seconds,
                           uint64_t timedOut, const std::string& chain) {
    plexa_host::CLatencyHistogram::Summary s = histogram.Summarize();
    std::string buckets;
    for (const auto& b : histogram.ExportBuckets()) {
        uint64_t upper = plexa_host::LatencyBuckets::High(plexa_host::LatencyBuckets::Of(b.lowNs));
        buckets += (buckets.empty() ? "" : ", ") + std::string("[") + std::to_string(upper) + ", " +
                   std::to_string(b.count) + "]";
    }
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.3f", answered / seconds);
    return "{\n  \"mode\": \"async\",\n  \"send_flag\": 0,\n  \"chain\": \"" + chain +
           "\",\n  \"stopped_by\": \"duration\",\n  \"duration_s\": " + std::to_string(seconds) +
           ",\n  \"answered\": " + std::to_string(answered) + ",\n  \"answers_per_s\": " + rate +
           ",\n  \"latency_ns\": {\"samples\": " + std::to_string(s.count) +
           ", \"p50\": " + std::to_string(s.p50) + ", \"p90\": " + std::to_string(s.p90) +
           ", \"p99\": " + std::to_string(s.p99) + ", \"p99_9\": " + std::to_string(s.p999) +
           ", \"max\": " + std::to_string(s.max) +
           "},\n  \"histogram_ns\": {\"bucket\": \"[upper bound in ns, count]\", \"buckets\": [" + buckets +
           "]},\n  \"refused_puts\": 2,\n  \"refused_forwards\": 0,\n  \"live_messages\": 0,\n"
           "  \"nats\": {\"answered\": " +
           std::to_string(answered) + ", \"timed_out\": " + std::to_string(timedOut) + "}\n}\n";
}

JsonValue Parse(const std::string& text) {
    JsonValue v;
    std::string error;
    EXPECT_TRUE(JsonValue::Parse(text, &v, &error)) << error << "\n" << text;
    return v;
}

double At(const JsonValue& v, const std::string& a, const std::string& b = "") {
    const JsonValue* x = v.Find(a);
    if (x && !b.empty()) x = x->Find(b);
    EXPECT_NE(x, nullptr) << a << "." << b;
    return x ? x->Number() : -1;
}

}  // namespace

TEST(NatsMerge, SumsCountsAndRatesAndMergesTheHistogram) {
    // Two generators: a fast one and a slow one with a long tail.
    std::mt19937_64 random(7);
    plexa_host::CLatencyHistogram fast, slow;
    for (int i = 0; i < 20000; ++i) fast.Record(20000 + random() % 30000);
    for (int i = 0; i < 5000; ++i) slow.Record(200000 + random() % 800000);
    for (int i = 0; i < 50; ++i) slow.Record(20000000 + random() % 1000000);

    std::vector<JsonValue> inputs = {Parse(RunSummaryJson(fast, 20000, 10.0, 3, "a.xml")),
                                     Parse(RunSummaryJson(slow, 5050, 12.5, 4, "b.xml"))};
    std::string json, error;
    ASSERT_TRUE(plexa_host::MergeSummaries(inputs, {"a.json", "b.json"}, &json, &error)) << error;
    JsonValue merged = Parse(json);

    EXPECT_EQ(At(merged, "answered"), 25050);
    EXPECT_EQ(At(merged, "refused_puts"), 4);
    EXPECT_EQ(At(merged, "live_messages"), 0);
    EXPECT_EQ(At(merged, "nats", "timed_out"), 7);
    EXPECT_EQ(At(merged, "duration_s"), 12.5);
    EXPECT_NEAR(At(merged, "answers_per_s"), 20000 / 10.0 + 5050 / 12.5, 0.01);
    EXPECT_EQ(At(merged, "send_flag"), 0);
    EXPECT_EQ(merged.Find("mode")->String(), "async");
    EXPECT_EQ(merged.Find("chain")->String(), "a.xml | b.xml");
    EXPECT_EQ(At(merged, "merged_from"), 2);
    EXPECT_EQ(At(merged, "latency_ns", "samples"), 25050);
    EXPECT_EQ(At(merged, "latency_ns", "max"), std::max(fast.Max(), slow.Max()));

    // The merged histogram is exactly the sum of the two.
    plexa_host::CLatencyHistogram both = fast;
    both.Merge(slow);
    std::vector<Bucket> buckets;
    ASSERT_TRUE(plexa_host::ReadHistogram(merged, &buckets, &error)) << error;
    uint64_t total = 0;
    for (const auto& b : buckets) total += b.count;
    EXPECT_EQ(total, both.Count());

    // Each percentile of the sum lies between the inputs' percentiles.
    for (const char* key : {"p50", "p90", "p99", "p99_9"}) {
        double a = At(inputs[0], "latency_ns", key), b = At(inputs[1], "latency_ns", key);
        double m = At(merged, "latency_ns", key);
        EXPECT_GE(m, std::min(a, b)) << key;
        EXPECT_LE(m, std::max(a, b)) << key;
    }
    // And agrees with the histogram that recorded both.
    EXPECT_EQ(At(merged, "latency_ns", "p50"), both.Percentile(0.50));
    EXPECT_EQ(At(merged, "latency_ns", "p99"), both.Percentile(0.99));
}

TEST(NatsMerge, ServeSummariesAddPerSenderAndDoNotMixWithRuns) {
    const char* a = R"({"role": "serve", "served": 10, "served_per_s": 5, "registrations": 1, "duration_s": 2,
                       "per_sender": {"0": 4, "1": 5}, "queue": "q"})";
    const char* b = R"({"role": "serve", "served": 6, "served_per_s": 2, "registrations": 0, "duration_s": 3,
                       "per_sender": {"1": 2, "2": 4}, "queue": "q"})";
    std::string json, error;
    ASSERT_TRUE(plexa_host::MergeSummaries({Parse(a), Parse(b)}, {"a", "b"}, &json, &error)) << error;
    JsonValue merged = Parse(json);
    EXPECT_EQ(At(merged, "served"), 16);
    EXPECT_EQ(At(merged, "served_per_s"), 7);
    EXPECT_EQ(At(merged, "duration_s"), 3);
    EXPECT_EQ(At(merged, "per_sender", "0"), 4);
    EXPECT_EQ(At(merged, "per_sender", "1"), 7);
    EXPECT_EQ(At(merged, "per_sender", "2"), 4);
    EXPECT_EQ(merged.Find("queue")->String(), "q");
    EXPECT_EQ(merged.Find("latency_ns"), nullptr);

    EXPECT_FALSE(
        plexa_host::MergeSummaries({Parse(a), Parse(R"({"answered": 3})")}, {"a", "run"}, &json, &error));
    EXPECT_NE(error.find("cannot be merged"), std::string::npos) << error;
}

TEST(NatsMerge, RefusesWhatIsNotASummary) {
    std::string json, error;
    EXPECT_FALSE(plexa_host::MergeSummaries({}, {}, &json, &error));
    EXPECT_FALSE(plexa_host::MergeSummaries({Parse("[1, 2]")}, {"list"}, &json, &error));
    EXPECT_NE(error.find("list"), std::string::npos);
    for (const char* bad : {R"({"histogram_ns": {"buckets": [[1]]}})", R"({"histogram_ns": {"buckets": 3}})",
                            R"({"histogram_ns": {"buckets": [[5, -1]]}})"}) {
        EXPECT_FALSE(plexa_host::MergeSummaries({Parse(bad)}, {"bad"}, &json, &error)) << bad;
    }
}

TEST(NatsMerge, RunMergeReadsFilesAndWritesTheSum) {
    plexa_host::CLatencyHistogram h;
    for (int i = 1; i <= 100; ++i) h.Record(i * 1000);
    std::string dir = testing::TempDir();
    std::string a = dir + "/nats_merge_a.json", b = dir + "/nats_merge_b.json",
                out = dir + "/nats_merge_out.json";
    std::ofstream(a) << RunSummaryJson(h, 100, 1.0, 0, "x");
    std::ofstream(b) << RunSummaryJson(h, 100, 1.0, 0, "x");
    plexa_host::MergeOptions options;
    options.inputs = {a, b};
    options.json_file = out;
    EXPECT_EQ(plexa_host::RunMerge(options), 0);
    std::ifstream in(out);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    JsonValue merged = Parse(text);
    EXPECT_EQ(At(merged, "answered"), 200);
    EXPECT_EQ(At(merged, "latency_ns", "p50"), h.Percentile(0.5));

    options.inputs = {a, dir + "/nats_merge_missing.json"};
    EXPECT_EQ(plexa_host::RunMerge(options), 2);
    std::ofstream(b) << "{\"answered\": ";
    options.inputs = {a, b};
    EXPECT_EQ(plexa_host::RunMerge(options), 2);
}

TEST(NatsJson, ParsesWellFormedAndRefusesMalformedText) {
    JsonValue v;
    std::string error;
    ASSERT_TRUE(JsonValue::Parse(
        R"( {"a": [1, -2.5e3, true, false, null], "s": "x\"\\\/\n\u00e9\ud83d\ude00"} )", &v, &error))
        << error;
    EXPECT_EQ(v.Find("a")->Items().size(), 5u);
    EXPECT_EQ(v.Find("a")->Items()[1].Number(), -2500);
    EXPECT_EQ(v.Find("s")->String(), "x\"\\/\n\xc3\xa9\xf0\x9f\x98\x80");
    for (const char* bad : {"", "{", "{\"a\" 1}", "[1,]", "{\"a\": 1,}", "01x", "\"abc", "[1] 2", "tru", "-",
                            "1.", "1e", "\"\\x\"", "\"\\u12\"", "{\"a\":\"\x01\"}"}) {
        EXPECT_FALSE(JsonValue::Parse(bad, &v, &error)) << bad;
    }
    std::string deep(100, '[');
    EXPECT_FALSE(JsonValue::Parse(deep + std::string(100, ']'), &v, &error));
}
