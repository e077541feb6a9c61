// Adding up the summaries of several generators (and of several serves),
// and what merge refuses to add.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <random>

#include "host/esb/latency_histogram.h"
#include "host/results/json_reader.h"
#include "host/results/run_summary.h"
#include "host/results/summary_json.h"
#include "host/results/summary_merge.h"

using plexa_host::Bucket;
using plexa_host::Json;

namespace {

// A run summary as the host writes it, its histogram from `histogram`.
Json RunSummaryJson(const plexa_host::CLatencyHistogram& histogram, uint64_t answered, double seconds,
                    uint64_t timedOut, const std::string& chain) {
    plexa_host::RunSummary s;
    s.mode = "async";
    s.chain = chain;
    s.stoppedBy = "duration";
    s.startUtc = "2026-12-25T10:00:00.000Z";
    // Every run summary carries the same start and end, whatever `seconds` says, so any two of
    // them overlap in time. Merge refuses runs that do not overlap, and a test that wants that
    // refusal has to overwrite both times.
    s.endUtc = "2026-12-25T10:00:12.500Z";
    s.durationSeconds = seconds;
    s.answered = answered;
    s.answersPerSecond = answered / seconds;
    s.latency = histogram;
    // A fixed 2 in each summary, so a merge of two inputs must report 4.
    s.refusedPuts = 2;
    // The value is ready-made JSON text, not a Json object, so its braces and quotes must be valid
    // as written here. It appears in the summary as the member `nats`, where the tests read
    // `timed_out` back.
    s.extraJson.emplace_back("nats", "{\"answered\": " + std::to_string(answered) +
                                         ", \"timed_out\": " + std::to_string(timedOut) + "}");
    return plexa_host::SummaryToJson(s);
}

Json ServeJson(uint64_t served, double perSecond, uint64_t registrations, double seconds,
               const char* perSender) {
    // Put together by hand rather than through RunSummary, with no histogram and no `transport`
    // member. `perSender` is JSON text and is parsed here, so a malformed literal throws before
    // any merge is tried.
    return {{"format", plexa_host::kServeSummaryFormat},
            {"role", "serve"},
            {"queue", "q"},
            {"start_utc", "2026-12-25T10:00:00.000Z"},
            {"end_utc", "2026-12-25T10:00:03.000Z"},
            {"duration_s", seconds},
            {"served", served},
            {"served_per_s", perSecond},
            {"registrations", registrations},
            {"per_sender", Json::parse(perSender)}};
}

// Reads member `a`, or `a.b` when `b` is given, as a double. A missing or non-numeric member
// records a failure and yields -1, so the test goes on to its other checks instead of stopping.
// The const `[]` of Json must not be used on an absent key, hence `contains` before each step. The
// result has lost its JSON type, so a check for whole numbers has to look at the Json value
// itself.
double At(const Json& v, const std::string& a, const std::string& b = "") {
    const Json* x = v.contains(a) ? &v[a] : nullptr;
    if (x && !b.empty()) x = x->contains(b) ? &(*x)[b] : nullptr;
    EXPECT_TRUE(x && x->is_number()) << a << "." << b;
    return x && x->is_number() ? x->get<double>() : -1;
}

}  // namespace

TEST(NatsMerge, SumsCountsAndRatesAndMergesTheHistogram) {
    // Two generators: a fast one and a slow one with a long tail.
    std::mt19937_64 random(7);
    // The ranges do not touch: `fast` holds 20000 to 49999 ns, `slow` holds 200000 to 999999 ns
    // plus 50 samples from 20 ms up. The fixed seed gives the same samples in each run of the
    // test. In all there are 20000 + 5000 + 50 = 25050, which is what `answered` and `samples`
    // must both come to.
    plexa_host::CLatencyHistogram fast, slow;
    for (int i = 0; i < 20000; ++i) fast.Record(20000 + random() % 30000);
    for (int i = 0; i < 5000; ++i) slow.Record(200000 + random() % 800000);
    for (int i = 0; i < 50; ++i) slow.Record(20000000 + random() % 1000000);

    // The answered counts equal the numbers of samples recorded above. The durations differ so
    // that the checks below can tell the longest (12.5) from the sum (22.5).
    std::vector<Json> inputs = {RunSummaryJson(fast, 20000, 10.0, 3, "a.xml"),
                                RunSummaryJson(slow, 5050, 12.5, 4, "b.xml")};
    Json merged;
    std::string error;
    ASSERT_TRUE(plexa_host::MergeSummaries(inputs, {"a.json", "b.json"}, &merged, &error)) << error;

    EXPECT_EQ(merged["format"], plexa_host::kRunSummaryFormat);
    EXPECT_EQ(At(merged, "answered"), 25050);
    EXPECT_EQ(At(merged, "refused_puts"), 4);
    EXPECT_EQ(At(merged, "live_messages"), 0);
    EXPECT_EQ(At(merged, "nats", "timed_out"), 7);
    EXPECT_EQ(At(merged, "duration_s"), 12.5);
    // The rates of the inputs are added: 2000 + 404 = 2404 per second. Dividing the summed answers
    // by the merged duration would give 25050 / 12.5 = 2004 instead.
    EXPECT_NEAR(At(merged, "answers_per_s"), 20000 / 10.0 + 5050 / 12.5, 0.01);
    EXPECT_EQ(At(merged, "send_flag"), 0);
    // Besides the single `send_flag`, the merge keeps a list with one entry for each input, in
    // input order.
    EXPECT_EQ(merged["send_flags"], Json::array({0, 0}));
    EXPECT_EQ(merged["mode"], "async");
    // Texts that differ are joined with " | " in input order, while the mode, equal in both, stays
    // as it was.
    EXPECT_EQ(merged["chain"], "a.xml | b.xml");
    EXPECT_EQ(At(merged, "merged_from"), 2);
    EXPECT_EQ(At(merged, "latency_ns", "samples"), 25050);
    EXPECT_EQ(At(merged, "latency_ns", "max"), std::max(fast.Max(), slow.Max()));
    // Checked on the Json value because `At` returns a double: a merged 25050.0 would pass the
    // comparison above and still be written as a fraction.
    EXPECT_TRUE(merged["answered"].is_number_unsigned()) << "counts stay whole numbers";

    // The merged histogram is exactly the sum of the two.
    plexa_host::CLatencyHistogram both = fast;
    both.Merge(slow);
    std::vector<Bucket> buckets;
    // Reads the buckets back through the reader for summary files, so the merged histogram must
    // also have the form that a later merge accepts as input.
    ASSERT_TRUE(plexa_host::ReadHistogram(merged, "merged", &buckets, &error)) << error;
    uint64_t total = 0;
    for (const auto& b : buckets) total += b.count;
    EXPECT_EQ(total, both.Count());

    // Each percentile of the sum lies between the inputs' percentiles.
    for (const char* key : {"p50", "p90", "p99", "p99_9"}) {
        // Holds for any two sets of samples pooled together. For p99 the rank is about 24800 of
        // 25050, past the 20000 fast samples and inside the slow ones, so the result has to move
        // well away from the fast run's own p99.
        double a = At(inputs[0], "latency_ns", key), b = At(inputs[1], "latency_ns", key);
        double m = At(merged, "latency_ns", key);
        EXPECT_GE(m, std::min(a, b)) << key;
        EXPECT_LE(m, std::max(a, b)) << key;
    }
    // And agrees with the histogram that recorded both.
    EXPECT_EQ(At(merged, "latency_ns", "p50"), both.Percentile(0.50));
    EXPECT_EQ(At(merged, "latency_ns", "p99"), both.Percentile(0.99));
}

TEST(NatsMerge, RunsAtTargetRatesAddTheirRatesAndServiceTimes) {
    // Two generators at 1000/s and 3000/s; the second fell behind.
    std::mt19937_64 random(11);
    std::vector<Json> inputs;
    plexa_host::CLatencyHistogram allService;
    // `started` is `achieved` times `seconds` in both rows: 999.5 * 10 = 9995 and 2500 * 12.5 =
    // 31250. `low` and `spread` give service times of 5000 to 9999 ns and of 50000 to 949999 ns,
    // so the pooled percentiles differ from those of either run.
    const struct {
        double target, achieved;
        uint64_t started;
        double seconds;
        bool held;
        uint64_t low, spread;
    } runs[] = {{1000, 999.5, 9995, 10.0, true, 5000, 5000}, {3000, 2500, 31250, 12.5, false, 50000, 900000}};
    for (const auto& r : runs) {
        plexa_host::CLatencyHistogram latency, service;
        for (uint64_t i = 0; i < r.started; ++i) {
            const uint64_t ns = r.low + random() % r.spread;
            service.Record(ns);
            // Latency is the service time plus 0 to 999 ns. Both histograms get one sample per
            // started request, so their counts agree while their contents are recorded separately.
            latency.Record(ns + random() % 1000);
        }
        // Collects the service times of both runs as the reference for the merged percentiles at
        // the end.
        allService.Merge(service);
        Json json = RunSummaryJson(latency, r.started, r.seconds, 0, "rate.xml");
        // RunSummaryJson sets neither rate nor service time. A second summary is filled with them
        // and written by the same SummaryToJson, and just those two members are copied over, so
        // their layout is the host's own and not one made up here.
        plexa_host::RunSummary s;
        s.rate.target = r.target;
        s.rate.senders = 2;
        s.rate.started = r.started;
        s.rate.seconds = r.seconds;
        s.rate.achieved = r.achieved;
        s.rate.held = r.held;
        s.serviceTime = service;
        s.latency = latency;
        const Json own = plexa_host::SummaryToJson(s);
        json["rate"] = own["rate"];
        json["service_time_ns"] = own["service_time_ns"];
        inputs.push_back(json);
    }
    Json merged;
    std::string error;
    ASSERT_TRUE(plexa_host::MergeSummaries(inputs, {"a.json", "b.json"}, &merged, &error)) << error;
    EXPECT_EQ(At(merged, "rate", "target_per_s"), 4000);
    EXPECT_EQ(At(merged, "rate", "achieved_per_s"), 3499.5);
    EXPECT_EQ(At(merged, "rate", "senders"), 4);
    EXPECT_EQ(At(merged, "rate", "started"), 41245);
    // The longest of the two, 12.5, and not their sum of 22.5.
    EXPECT_EQ(At(merged, "rate", "measured_s"), 12.5) << "the runs ran side by side";
    // Worked out from the sums: (4000 - 3499.5) / 4000 = 12.5125 %. The second run alone was 16.7
    // % below its target.
    EXPECT_NEAR(At(merged, "rate", "below_target_pct"), 12.5125, 0.001);
    EXPECT_EQ(merged["rate"]["held"], false) << "one run fell behind";
    // The service times from the sum of the buckets, as the latency's.
    EXPECT_EQ(At(merged, "service_time_ns", "samples"), 41245);
    EXPECT_EQ(At(merged, "service_time_ns", "max"), allService.Max());
    EXPECT_EQ(At(merged, "service_time_ns", "p50"), allService.Percentile(0.50));
    EXPECT_EQ(At(merged, "service_time_ns", "p99"), allService.Percentile(0.99));
}

TEST(NatsMerge, ServeSummariesAddPerSenderAndDoNotMixWithRuns) {
    // The senders of `a` add up to 9 while its `served` is 10. The merged `served` of 16 therefore
    // has to come from adding the `served` members, since the per-sender counts would give 15.
    const Json a = ServeJson(10, 5, 1, 2, R"({"0": 4, "1": 5})");
    const Json b = ServeJson(6, 2, 0, 3, R"({"1": 2, "2": 4})");
    Json merged;
    std::string error;
    ASSERT_TRUE(plexa_host::MergeSummaries({a, b}, {"a", "b"}, &merged, &error)) << error;
    EXPECT_EQ(At(merged, "served"), 16);
    // Rates add, 5 + 2, while the duration below is the longer of 2 and 3. Dividing 16 by 3 would
    // give about 5.3.
    EXPECT_EQ(At(merged, "served_per_s"), 7);
    EXPECT_EQ(At(merged, "duration_s"), 3);
    EXPECT_EQ(At(merged, "per_sender", "0"), 4);
    // Sender "1" appears in both inputs, 5 + 2. Senders "0" and "2" appear in one input each and
    // keep their counts.
    EXPECT_EQ(At(merged, "per_sender", "1"), 7);
    EXPECT_EQ(At(merged, "per_sender", "2"), 4);
    EXPECT_EQ(merged["queue"], "q");
    EXPECT_FALSE(merged.contains("latency_ns"));
    // Serves of another transport are not added to NATS's (which names none).
    Json overMqtt = b;
    // `a` has no `transport` member, yet the message names it as "nats": absence counts as a value
    // that conflicts with "mqtt".
    overMqtt["transport"] = "mqtt";
    EXPECT_FALSE(plexa_host::MergeSummaries({a, overMqtt}, {"a", "m"}, &merged, &error));
    EXPECT_NE(error.find("m: transport \"mqtt\" cannot be merged with \"nats\" of a"), std::string::npos)
        << error;

    // One sample is enough here, as the refusal must come from pairing a serve with a run and not
    // from an empty summary.
    plexa_host::CLatencyHistogram h;
    h.Record(1000);
    EXPECT_FALSE(
        plexa_host::MergeSummaries({a, RunSummaryJson(h, 1, 1, 0, "x")}, {"a", "run"}, &merged, &error));
    EXPECT_NE(error.find("cannot be merged"), std::string::npos) << error;
}

TEST(NatsMerge, RefusesEachInputThatCannotBeAddedWithTheFileAndTheReason) {
    plexa_host::CLatencyHistogram h;
    for (int i = 1; i <= 100; ++i) h.Record(i * 1000);
    // The first input of each case: 100 samples from 1000 to 100000 ns, matching its answered
    // count.
    const Json good = RunSummaryJson(h, 100, 1.0, 0, "a.xml");
    // Builds a second input that differs from `good` in its count, histogram and chain, then
    // applies one change. The differences matter: without them the same-run refusal could answer
    // in place of the reason under test. A new case should break one thing only, for the same
    // reason.
    auto changed = [](const std::function<void(Json&)>& change) {
        Json other = RunSummaryJson(plexa_host::CLatencyHistogram(), 7, 1.0, 0, "b.xml");
        change(other);
        return other;
    };
    const struct {
        const char* what;
        Json second;
        const char* reason;
    } cases[] = {
        {"not an object", Json::array({1, 2}), "second.json: expected an object, found a list"},
        {"no format", changed([](Json& j) { j.erase("format"); }),
         "member format: expected a text, found nothing"},
        {"an older format", changed([](Json& j) { j["format"] = "plexa-host summary 1"; }), "format"},
        {"another mode", changed([](Json& j) { j["mode"] = "sync"; }), "mode \"sync\" cannot be merged"},
        {"a mode that is a number", changed([](Json& j) { j["mode"] = 5; }),
         "member mode: expected a text, found the number 5"},
        {"another latency kind", changed([](Json& j) { j["latency_kind"] = "NATS round trip"; }),
         "latency_kind \"NATS round trip\" cannot be merged"},
        {"the same run twice", good, "the same run as first.json"},
        {"no overlap in time", changed([](Json& j) {
             // `good` ends at 10:00:12.500, so a start at 11:00 lies after it. Both ends are moved
             // to keep the start before the end.
             j["start_utc"] = "2026-12-25T11:00:00.000Z";
             j["end_utc"] = "2026-12-25T11:00:01.000Z";
         }),
         "does not overlap first.json"},
        {"a negative count", changed([](Json& j) { j["answered"] = -3; }),
         "member answered: expected a count, found the number -3"},
        {"a fraction of a count", changed([](Json& j) { j["refused_puts"] = 1.5; }),
         "member refused_puts: expected a count, found the number 1.5"},
        {"a count as text", changed([](Json& j) { j["answered"] = "7"; }),
         "member answered: expected a count, found text \"7\""},
        {"a target rate as text", changed([](Json& j) {
             // The rate object holds just this one member, so the reason must name the wrong type
             // of the target and not the members left out.
             j["rate"] = {{"target_per_s", "fast"}};
         }),
         "member rate.target_per_s: expected a number of 0 or more, found text \"fast\""},
        {"a send_flag as text", changed([](Json& j) { j["send_flag"] = "0"; }),
         "member send_flag: expected a count, found text \"0\""},
        {"a side's own count below 0", changed([](Json& j) { j["answers_dropped"] = -1; }),
         "\"answers_dropped\" is negative"},
        {"a negative bucket count",
         changed([](Json& j) { j["histogram_ns"]["buckets"] = Json::parse("[[5, -1]]"); }),
         "member histogram_ns.buckets[0][1]: expected a count, found the number -1"},
        {"a malformed bucket", changed([](Json& j) { j["histogram_ns"]["buckets"] = Json::parse("[[1]]"); }),
         "member histogram_ns.buckets[0]: expected 2 items, found 1"},
        {"a count past 2^53", changed([](Json& j) { j["answered"] = 1e17; }),
         "member answered: expected a count, found the number 1e+17"},
        {"a whole count past 2^53", changed([](Json& j) { j["answered"] = uint64_t{18446744073709551615u}; }),
         "member answered: expected a count, found the number 18446744073709551615"},
        {"a bucket count that wrapped",
         changed([](Json& j) { j["histogram_ns"]["buckets"] = Json::parse("[[5, 18446744073709551615]]"); }),
         "member histogram_ns.buckets[0][1]: expected a count"},
    };
    for (const auto& c : cases) {
        Json merged;
        std::string error;
        EXPECT_FALSE(
            plexa_host::MergeSummaries({good, c.second}, {"first.json", "second.json"}, &merged, &error))
            << c.what;
        // A search for part of the message, so the wording around the reason may change without
        // touching the table.
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
        // `rfind` with position 0 matches only at the start of the text. The case that passes
        // `good` twice is exempt, as there the two inputs are equal, and so is the one that is no
        // object.
        if (c.second.is_object() && c.second != good) {
            EXPECT_EQ(error.rfind("second.json", 0), 0u) << c.what << ": the input is named first: " << error;
        }
    }
    // Of the same wrong type in both inputs, the first is named.
    Json merged;
    std::string error;
    const Json textRate = changed([](Json& j) { j["rate"] = {{"target_per_s", "fast"}}; });
    Json otherRate = textRate;
    // Makes the two inputs differ, so they are not refused as the same run before the wrong type
    // is reported.
    otherRate["answered"] = 8;
    EXPECT_FALSE(
        plexa_host::MergeSummaries({textRate, otherRate}, {"first.json", "second.json"}, &merged, &error));
    EXPECT_EQ(error.rfind("first.json: member rate.target_per_s", 0), 0u) << error;
    // An empty list of inputs is a failure too, not an empty sum.
    EXPECT_FALSE(plexa_host::MergeSummaries({}, {}, &merged, &error));
}

TEST(NatsMerge, RunMergeReadsFilesWritesTheSumAndRefusesAFileNamedTwice) {
    plexa_host::CLatencyHistogram h;
    for (int i = 1; i <= 100; ++i) h.Record(i * 1000);
    std::string dir = testing::TempDir();
    std::string a = dir + "/nats_merge_a.json", b = dir + "/nats_merge_b.json",
                out = dir + "/nats_merge_out.json";
    // The stream is a temporary, destroyed at the end of the statement. That flushes and closes
    // the file before RunMerge opens it.
    std::ofstream(a) << plexa_host::JsonText(RunSummaryJson(h, 100, 1.0, 0, "x"));
    // Answered is 101 against 100 in the other file. With equal counts the two summaries would be
    // identical and refused as the same run.
    std::ofstream(b) << plexa_host::JsonText(RunSummaryJson(h, 101, 1.0, 0, "x"));
    plexa_host::MergeOptions options;
    options.inputs = {a, b};
    options.json_file = out;
    EXPECT_EQ(plexa_host::RunMerge(options), 0);
    Json merged;
    std::string error;
    ASSERT_TRUE(plexa_host::ReadJsonFile(out, &merged, &error)) << error;
    EXPECT_EQ(At(merged, "answered"), 201);
    // Both files hold the same histogram, so each bucket count doubles and the median stays where
    // it was.
    EXPECT_EQ(At(merged, "latency_ns", "p50"), h.Percentile(0.5));

    // The path differs as text but leads to the same file, so comparing the names as given would
    // not find the repetition.
    options.inputs = {a, dir + "/./nats_merge_a.json"};
    EXPECT_EQ(plexa_host::RunMerge(options), 2) << "the same file under two names";
    options.inputs = {a, dir + "/nats_merge_missing.json"};
    // A missing file gives the same code 2 as a repeated one, and so does the cut-off JSON below.
    // The code tells failure from success but not one cause from another.
    EXPECT_EQ(plexa_host::RunMerge(options), 2);
    // Opening the stream empties the file first, so `b` now holds only the start of an object.
    std::ofstream(b) << "{\"answered\": ";
    options.inputs = {a, b};
    EXPECT_EQ(plexa_host::RunMerge(options), 2);
}

TEST(NatsMerge, AnObjectOfManyMembersKeepsThemAllInTheirOrder) {
    // A chain of 100,000 settings: each member is found once, not by a search through those before
    // (which took minutes for an input of 1.5 MB).
    plexa_host::CLatencyHistogram h;
    h.Record(1000);
    // As text, read as merge reads its files.
    auto withArgs = [](Json summary, const std::string& last) {
        // Collects k0 to k99998, each followed by a comma. The last member, k99999, is added at
        // the replacement below, which leaves no trailing comma. Values repeat with i % 7, so k5
        // holds "5" in both inputs.
        std::string args;
        for (int i = 0; i < 99999; ++i)
            args += "\"k" + std::to_string(i) + "\": \"" + std::to_string(i % 7) + "\", ";
        summary["settings"]["args"] = "ARGS";
        std::string text = plexa_host::JsonText(summary);
        // Swaps the placeholder, 6 characters with its quotes, for the object's text. The members
        // thus reach the merge through the parser, and the time that parsing takes is part of what
        // this test exercises.
        text.replace(text.find("\"ARGS\""), 6, "{" + args + "\"k99999\": \"" + last + "\"}");
        Json read;
        std::string error;
        EXPECT_TRUE(plexa_host::ParseJsonText(text, "input", &read, &error)) << error;
        return read;
    };
    // The counts 1 and 2 keep the two summaries from being the same run. Of the 100,000 settings
    // only k99999 differs, "4" against "other".
    const Json a = withArgs(RunSummaryJson(h, 1, 1.0, 0, "a.xml"), "4");
    const Json b = withArgs(RunSummaryJson(h, 2, 1.0, 0, "b.xml"), "other");
    std::string error;
    Json merged;
    ASSERT_TRUE(plexa_host::MergeSummaries({a, b}, {"a.json", "b.json"}, &merged, &error)) << error;
    const Json& kept = merged["settings"]["args"];
    ASSERT_EQ(kept.size(), 100000u);
    EXPECT_EQ(kept.begin().key(), "k0");
    EXPECT_EQ((--kept.end()).key(), "k99999");
    // Differing values are joined as the chain texts are, and equal ones, such as k5, are kept
    // once.
    EXPECT_EQ(kept["k99999"], "4 | other");
    EXPECT_EQ(kept["k5"], "5");
}

TEST(NatsMerge, AStopRequestEndsTheMergeBetweenAndWithinItsInputsWritingNothing) {
    plexa_host::CLatencyHistogram h;
    h.Record(1000);
    const std::string dir = testing::TempDir();
    std::vector<std::string> inputs;
    for (int i = 0; i < 3; ++i) {
        inputs.push_back(dir + "/nats_merge_stop_" + std::to_string(i) + ".json");
        // Large enough to be read in many chunks and parsed in many steps.
        Json summary = RunSummaryJson(h, 100 + i, 1.0, 0, "x");
        // 40000 lines of 18 characters plus quotes come to at least 800,000 bytes for each file.
        // The answered counts of 100, 101 and 102 keep the three summaries apart.
        summary["thresholds_missed"] = Json::array();
        for (int line = 0; line < 40000; ++line) summary["thresholds_missed"].push_back("answers/s is below");
        std::ofstream(inputs.back()) << plexa_host::JsonText(summary);
    }
    const std::string out = dir + "/nats_merge_stop_out.json";
    // Never asked to stop, the inputs merge; the times merge asks are counted.
    int asks = 0;
    plexa_host::MergeOptions options;
    options.inputs = inputs;
    options.json_file = out;
    // The comma operator counts the call and then returns null, which means no stop is requested.
    // The return type is spelled out because the lambda would otherwise deduce the type of
    // nullptr.
    options.stopRequest = [&asks]() -> const char* { return ++asks, nullptr; };
    ASSERT_EQ(plexa_host::RunMerge(options), 0);
    // More than 12 asks for three inputs cannot be reached by asking a few times around each file,
    // so some must fall within the reading. The count also gives the positions tried below.
    ASSERT_GT(asks, 3 * 4) << "asked before each input and while each is read";
    // The request comes at the n-th time merge asks: before an input, while one is read, at the end.
    for (int n : {1, 2, 3, asks / 3, asks / 2, asks}) {
        // The full merge above left a file under this name. Without removing it, the check that
        // nothing was written would find the old one.
        std::remove(out.c_str());
        int asked = 0;
        // From the n-th ask on, each further ask gets the signal's name as well, so a request once
        // made is not withdrawn.
        options.stopRequest = [&asked, n]() -> const char* { return ++asked >= n ? "SIGINT" : nullptr; };
        EXPECT_EQ(plexa_host::RunMerge(options), 2) << n;
        EXPECT_FALSE(std::ifstream(out).good()) << n << ": nothing is written of a merge stopped";
    }
}

namespace {

// One serve's entry as the bridge writes it; its buckets left out when asked.
Json HostEntry(const std::string& name, uint64_t answered, uint64_t refused,
               const plexa_host::CLatencyHistogram& trips, bool withBuckets) {
    Json latency;
    // Writes the latency members into a scratch object, from which only the buckets are taken. The
    // entry then holds buckets in the same form as a summary's and can be read with ReadHistogram.
    plexa_host::PutLatency(trips, &latency);
    Json entry = {{"name", name},
                  {"answered", answered},
                  {"late", 1},
                  {"refused", refused},
                  {"latency_ns",
                   {{"samples", trips.Count()},
                    {"p50", trips.Percentile(0.50)},
                    {"p99", trips.Percentile(0.99)},
                    {"max", trips.Max()}}}};
    // Without this member the entry still has its percentiles, but a merge can no longer compute
    // them for a sum.
    if (withBuckets) entry["histogram_ns"] = {{"buckets", latency["histogram_ns"]["buckets"]}};
    return entry;
}

Json WithNats(Json summary, Json hosts, Json perSecond) {
    // Replaces the whole `nats` member that RunSummaryJson wrote, `timed_out` included. Each row
    // of `per_second` holds five counts in the order of the column names, and its position in the
    // list is its second.
    summary["nats"] = {
        {"answered", 1},
        {"hosts", std::move(hosts)},
        {"per_second_columns", {"answered", "timed_out", "refused", "disconnects", "reconnects"}},
        {"per_second", std::move(perSecond)}};
    return summary;
}

// Returns a pointer into `merged`, or null when no host has the name. The pointer is good only
// while `merged` is left unchanged, and `nats.hosts` must exist.
const Json* HostNamed(const Json& merged, const std::string& name) {
    for (const Json& h : merged["nats"]["hosts"])
        if (h["name"] == name) return &h;
    return nullptr;
}

}  // namespace

TEST(NatsMerge, AddsTheServeHostsByNameAndThePerSecondRowsBySecond) {
    // Serve "a" fast in one run and slow in the other: the merged p99 lies in the slow part,
    // which neither input's p99 alone tells when the fast run has most samples.
    plexa_host::CLatencyHistogram fastA, slowA, onlyB;
    // Pooled, host "a" has 1010 samples, and 99 % of them is 999.9. That is past the 990 fast
    // ones, so the merged p99 falls among the 20 at 50 ms.
    for (int i = 0; i < 990; ++i) fastA.Record(100'000);
    for (int i = 0; i < 20; ++i) slowA.Record(50'000'000);
    for (int i = 0; i < 10; ++i) onlyB.Record(2'000'000);
    plexa_host::CLatencyHistogram none;
    const Json one = WithNats(RunSummaryJson(none, 1000, 10, 0, "c"),
                              {HostEntry("a", 990, 0, fastA, true), HostEntry("b", 10, 3, onlyB, true)},
                              {{5, 0, 0, 0, 0}, {7, 1, 0, 0, 0}});
    const Json two = WithNats(RunSummaryJson(none, 20, 10, 0, "c"), {HostEntry("a", 20, 2, slowA, true)},
                              {{1, 0, 2, 1, 0}, {2, 0, 0, 0, 1}, {4, 0, 0, 0, 0}});
    Json merged;
    std::string error;
    ASSERT_TRUE(plexa_host::MergeSummaries({one, two}, {"one", "two"}, &merged, &error)) << error;

    ASSERT_EQ(merged["nats"]["hosts"].size(), 2u);
    const Json* a = HostNamed(merged, "a");
    const Json* b = HostNamed(merged, "b");
    ASSERT_TRUE(a && b);
    EXPECT_EQ((*a)["answered"], 1010);
    EXPECT_EQ((*a)["refused"], 2);
    EXPECT_EQ((*a)["late"], 2);
    EXPECT_EQ((*a)["latency_ns"]["samples"], 1010);
    EXPECT_EQ((*a)["latency_ns"]["max"], slowA.Max());
    // The percentile of the summed buckets: above the fast run's, at the slow run's bucket.
    std::vector<Bucket> buckets;
    ASSERT_TRUE(plexa_host::ReadHistogram(*a, "a", &buckets, &error)) << error;
    // Recomputes p99 from the buckets the merge wrote, so the figure and the histogram beside it
    // must agree.
    EXPECT_EQ((*a)["latency_ns"]["p99"], plexa_host::BucketPercentile(buckets, 0.99));
    // The slow samples are 500 times the fast ones, 50,000,000 against 100,000 ns. The factor of
    // 100 leaves ample room for the width of a bucket.
    EXPECT_GT((*a)["latency_ns"]["p99"].get<uint64_t>(), fastA.Percentile(0.99) * 100);
    EXPECT_EQ((*a)["latency_from"], "histograms per serve, summed");
    EXPECT_EQ((*b)["answered"], 10);
    // Host "b" is in one input only, so its percentiles need no adding up and carry no note of
    // where they came from.
    EXPECT_FALSE(b->contains("latency_from"));

    // Rows add by position: 5 + 1 = 6 answered in the first, 7 + 2 = 9 in the second. The third
    // exists in one input only and is kept as it is, so lists of different length are allowed.
    EXPECT_EQ(merged["nats"]["per_second"], Json::parse("[[6,0,2,1,0],[9,1,0,0,1],[4,0,0,0,0]]"));
    EXPECT_EQ(merged["nats"]["per_second_columns"].size(), 5u);

    // Without buckets in one input the percentiles can only be the highest given, and it says so.
    const Json bare =
        WithNats(RunSummaryJson(none, 20, 10, 0, "c"), {HostEntry("a", 20, 0, slowA, false)}, Json::array());
    ASSERT_TRUE(plexa_host::MergeSummaries({one, bare}, {"one", "bare"}, &merged, &error)) << error;
    // Looked up again because the second merge has filled `merged` anew, and the earlier pointers
    // led into its old contents.
    a = HostNamed(merged, "a");
    ASSERT_TRUE(a);
    EXPECT_EQ((*a)["latency_ns"]["p99"], std::max(fastA.Percentile(0.99), slowA.Percentile(0.99)));
    EXPECT_NE((*a)["latency_from"].get<std::string>().find("highest"), std::string::npos);
    // The other input has an empty list of rows, which adds nothing and is not an error.
    EXPECT_EQ(merged["nats"]["per_second"], one["nats"]["per_second"]);

    // Rows of another shape are refused, not added.
    Json bad = two;
    // The row has two items instead of five, one of them a text. The message must name
    // `per_second`, so the refusal is tied to this member.
    bad["nats"]["per_second"] = Json::parse("[[1,\"x\"]]");
    EXPECT_FALSE(plexa_host::MergeSummaries({one, bad}, {"one", "bad"}, &merged, &error));
    EXPECT_NE(error.find("per_second"), std::string::npos) << error;
}
