// merge takes summaries only, and adds up only counts.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "host/nats/bridge_checks.h"
#include "host/run/json_value.h"
#include "host/run/summary_merge.h"

using plexa_host::JsonValue;

namespace {

// A run summary as plexa-host writes it, with `replace` put in place of `was`.
std::string Summary(const std::string& was = "", const std::string& replace = "") {
    // The cases edit this text by exact match, so its spacing matters to them. The bucket counts,
    // 60 + 40, agree with the 100 answers and samples.
    std::string text = R"({"format": "plexa-host summary 1", "mode": "async", "send_flag": 0, "chain": "c",
        "stopped_by": "duration", "duration_s": 1.5, "answered": 100, "answers_per_s": 66.7,
        "latency_ns": {"samples": 100, "p50": 10, "p90": 20, "p99": 30, "p99_9": 30, "max": 30},
        "histogram_ns": {"bucket": "[upper bound in ns, count]", "buckets": [[10, 60], [30, 40]]},
        "refused_puts": 0, "refused_forwards": 0, "live_messages": 0, "live_packers": 0,
        "nats": {"answered": 100, "timed_out": 0}, "threads_left": 0})";
    if (!was.empty()) {
        // Only the first match is replaced. "answered": 100 occurs at the top level and again
        // under "nats", so a case that names it changes the top-level count and leaves the nested
        // one alone.
        const size_t at = text.find(was);
        // A pattern that no longer matches fails the test here; otherwise the unedited summary
        // would go on as if it were the damaged one.
        EXPECT_NE(at, std::string::npos) << was;
        if (at != std::string::npos) text.replace(at, was.size(), replace);
    }
    return text;
}

JsonValue Parse(const std::string& text) {
    JsonValue value;
    std::string error;
    // EXPECT is needed because ASSERT can't be used in a function that returns a value. After a
    // failed parse the caller still gets a value, whatever the parser left in it.
    EXPECT_TRUE(JsonValue::Parse(text, &value, &error)) << error << "\n" << text;
    return value;
}

std::string Tmp(const std::string& name) { return std::string(PLEXA_TEST_TMP) + "/" + name; }

}  // namespace

TEST(MergeChecks, WhatIsNotACountOrNotASummaryIsRefused) {
    struct Case {
        const char* name;
        std::string second;
        const char* says;
    };
    // Two cases are about arithmetic. In "wrapping buckets" 60 + 18446744073709551615 would wrap
    // to 59 in 64 unsigned bits and look harmless. In "buckets past 2^53" each count is two below
    // 9007199254740992, up to which a double holds every integer exactly, so each passes alone and
    // only their sum is too large.
    const std::vector<Case> cases = {
        {"string count", Summary(R"("answered": 100)", R"("answered": "100")"), "answered is a string"},
        {"negative count", Summary(R"("refused_puts": 0)", R"("refused_puts": -3)"), "refused_puts is -3"},
        {"fraction count", Summary(R"("live_messages": 0)", R"("live_messages": 0.5)"), "not a count"},
        {"huge count", Summary(R"("answered": 100)", R"("answered": 1e300)"), "not a count"},
        {"nested negative", Summary(R"("timed_out": 0)", R"("timed_out": -1)"), "nats.timed_out is -1"},
        {"nested string", Summary(R"("timed_out": 0)", R"("timed_out": "0")"), "nats.timed_out is a string"},
        {"negative rate", Summary(R"("answers_per_s": 66.7)", R"("answers_per_s": -1)"), "answers_per_s"},
        {"negative bucket", Summary("[30, 40]", "[30, -40]"), "histogram_ns: a bucket"},
        {"wrapping buckets", Summary("[30, 40]", "[30, 18446744073709551615]"), "histogram_ns"},
        {"buckets past 2^53",
         Summary("[[10, 60], [30, 40]]", "[[10, 9007199254740990], [30, 9007199254740990]]"),
         "add up to more than 2^53"},
        {"empty object", "{}", "not a summary"},
        {"other object", R"({"answered": 5, "name": "x"})", "not a summary"},
        {"wrong format", Summary(R"("plexa-host summary 1")", R"("something else")"), "not a summary"},
        {"count missing", Summary(R"("answered": 100, )", ""), "no \"answered\""},
        {"a list", "[1, 2]", "not a summary"},
    };
    for (const Case& c : cases) {
        std::string json, error;
        // Names and summaries are matched by position. The sound summary comes first, so the error
        // has to carry the name of the second input and not simply the first.
        EXPECT_FALSE(plexa_host::MergeSummaries({Parse(Summary()), Parse(c.second)},
                                                {"good.json", "bad.json"}, &json, &error))
            << c.name;
        // Searching backwards from position 0 can match only at the start, so this demands that
        // the message begins with the file name.
        EXPECT_EQ(error.rfind("bad.json: ", 0), 0u) << c.name << ": " << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
    }
    // Two inputs each exact whose histograms together are not.
    const std::string big = Summary("[[10, 60], [30, 40]]", "[[10, 5000000000000000]]");
    std::string json, error;
    EXPECT_FALSE(plexa_host::MergeSummaries({Parse(big), Parse(big)}, {"a", "b"}, &json, &error));
    EXPECT_NE(error.find("add up to more than 2^53"), std::string::npos) << error;
    // threads_left -1 (not counted) and a negative send_flag are no counts.
    EXPECT_TRUE(plexa_host::MergeSummaries(
        {Parse(Summary(R"("threads_left": 0)", R"("threads_left": -1)")), Parse(Summary())}, {"a", "b"},
        &json, &error))
        << error;
}

TEST(MergeChecks, RunMergeNamesTheFileAndTheReasonWithStatus2) {
    const std::string good = Tmp("merge_good.json"), bad = Tmp("merge_bad.json");
    std::ofstream(good) << Summary();
    std::ofstream(bad) << Summary(R"("answered": 100)", R"("answered": -100)");
    plexa_host::MergeOptions options;
    options.inputs = {good, bad};
    testing::internal::CaptureStderr();
    // Each run needs its own capture, since fetching the captured text also ends the capture.
    EXPECT_EQ(plexa_host::RunMerge(options), 2);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(bad + ": answered is -100"), std::string::npos) << err;

    // The size limit applies to merge inputs as well, so an endless file ends in status 2 and not
    // in a read that never finishes.
    options.inputs = {good, "/dev/zero"};
    testing::internal::CaptureStderr();
    EXPECT_EQ(plexa_host::RunMerge(options), 2);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("/dev/zero: larger than the limit of 16 MiB"), std::string::npos) << err;

    // The same file given twice is accepted and counted as two inputs. The output is captured and
    // dropped because only the status is checked.
    options.inputs = {good, good};
    testing::internal::CaptureStdout();
    EXPECT_EQ(plexa_host::RunMerge(options), 0);
    testing::internal::GetCapturedStdout();
}

TEST(BridgeChecks, TyposAndFaultsNothingAppliesAreRefused) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(R"(<bridge nats="nats://h:1" subjet="x"/>)"));
    std::string error;
    // Attribute names are compared with a known set, so a misspelt one is reported instead of
    // being ignored and leaving the bridge without its subject.
    EXPECT_FALSE(plexa_nats::CheckBridgeAttributes(doc.document_element(), &error));
    EXPECT_NE(error.find("unknown attribute 'subjet' of <bridge>"), std::string::npos) << error;
    ASSERT_TRUE(doc.load_string(R"(<bridge nats="nats://h:1" subject="x" timeout_ms="5" buffered="1"/>)"));
    EXPECT_TRUE(plexa_nats::CheckBridgeAttributes(doc.document_element(), &error)) << error;

    using Settings = std::vector<std::pair<std::string, std::string>>;
    // Each set turns on at least one fault or delay. answer_registration works the other way round
    // from the rest: 0 is the setting that is refused. The failure text uses the last entry, so a
    // set must not be empty.
    for (const Settings& on : {Settings{{"drop_every", "3"}}, Settings{{"refuse_every", "1"}},
                               Settings{{"workers", "2"}, {"delay_every", "5"}, {"delay_ms", "10"}},
                               Settings{{"answer_registration", "0"}}, Settings{{"refuse_registration", "1"}},
                               Settings{{"misaddress_every", "2"}}, Settings{{"duplicate_every", "9"}}}) {
        EXPECT_FALSE(plexa_nats::RefuseAnswerFaults(on, &error)) << on.back().first;
        EXPECT_NE(error.find("NATS bridge takes its place"), std::string::npos) << error;
    }
    // The value decides, not the name: settings that are present but change nothing are accepted,
    // here 0 for the first three and 1 for answer_registration.
    EXPECT_TRUE(plexa_nats::RefuseAnswerFaults(
        {{"workers", "0"}, {"processing_ms", "0"}, {"drop_every", "0"}, {"answer_registration", "1"}},
        &error));
}
