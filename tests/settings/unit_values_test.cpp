// Values as people type them: the one parser of durations, rates and counts,
// and the options of plexa-host that read their values through it.
#include "host/text/unit_values.h"

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <string>
#include <vector>

#include "host/cli/options.h"

namespace {

// Checks the value parsers twice: directly, with a table of texts, and then through the options
// that plexa-host registers with CLI11. Parse brings the four parsers under one signature so that
// a single table can hold all kinds. The enumerators also index the forms array of the first test,
// so their order has to match it. ParseHost works in process, without starting a host, and hands
// back the filled options or the error text. Limits such as a duration above 0 belong to the
// options, since the parser itself takes "0".
enum class Kind { Seconds, Latency, Rate, Count };

// value is compared in accepted rows alone; the 0 in refused rows is a filler.
struct Case {
    Kind kind;
    const char* text;
    bool accepted;
    double value;  // seconds, per second or the count
};

// Returns the verdict of the parser for this kind and delivers its result as a double. ParseCount
// writes an int64_t, so the count goes through a local, and *value is left alone when a count is
// refused.
bool Parse(Kind kind, const std::string& text, double* value, std::string* problem) {
    int64_t count = 0;
    switch (kind) {
        case Kind::Seconds:
            return plexa_host::ParseSeconds(text, value, problem);
        case Kind::Latency:
            return plexa_host::ParseLatencyBound(text, value, problem);
        case Kind::Rate:
            return plexa_host::ParseRateValue(text, value, problem);
        case Kind::Count:
            if (!plexa_host::ParseCount(text, &count, problem)) return false;
            *value = static_cast<double>(count);
            return true;
    }
    return false;
}

TEST(UnitValues, EachKindTakesItsFormsAndRefusesTheRestShowingThem) {
    // Case matters for some units: 100k and 100K are the same rate, but 3S is refused, and so is
    // 1.5m as a rate while 1.5M is taken. Among the counts, 1.2345k comes to 1234.5, and 1e300
    // does not fit an int64_t.
    const Case cases[] = {
        {Kind::Seconds, "30", true, 30},         {Kind::Seconds, "2.5", true, 2.5},
        {Kind::Seconds, "500ms", true, 0.5},     {Kind::Seconds, "30s", true, 30},
        {Kind::Seconds, "2m", true, 120},        {Kind::Seconds, "1h", true, 3600},
        {Kind::Seconds, "1.5h", true, 5400},     {Kind::Seconds, "250us", true, 250e-6},
        {Kind::Seconds, "800 ns", true, 800e-9}, {Kind::Seconds, "0", true, 0},
        {Kind::Seconds, "3x", false, 0},         {Kind::Seconds, "-1s", false, 0},
        {Kind::Seconds, "s", false, 0},          {Kind::Seconds, "", false, 0},
        {Kind::Seconds, "inf", false, 0},        {Kind::Seconds, "0x10", false, 0},
        {Kind::Seconds, "2 ", false, 0},         {Kind::Seconds, "3S", false, 0},
        {Kind::Latency, "2ms", true, 2e-3},      {Kind::Latency, "500us", true, 500e-6},
        {Kind::Latency, "1.5s", true, 1.5},      {Kind::Latency, "800ns", true, 800e-9},
        {Kind::Latency, "2", false, 0},  // a bound without its unit
        {Kind::Latency, "2 mss", false, 0},      {Kind::Rate, "50000", true, 50000},
        {Kind::Rate, "100k", true, 100e3},       {Kind::Rate, "100K", true, 100e3},
        {Kind::Rate, "1.5M", true, 1.5e6},       {Kind::Rate, "2G", true, 2e9},
        {Kind::Rate, "100k/s", true, 100e3},     {Kind::Rate, "200/s", true, 200},
        {Kind::Rate, "1e5", true, 1e5},          {Kind::Rate, "0.5", true, 0.5},
        {Kind::Rate, "1.5m", false, 0},  // milli or mega: neither is taken
        {Kind::Rate, "100kk", false, 0},         {Kind::Rate, "/s", false, 0},
        {Kind::Rate, "nan", false, 0},           {Kind::Count, "0", true, 0},
        {Kind::Count, "2k", true, 2000},         {Kind::Count, "1.5M", true, 1.5e6},
        {Kind::Count, "1.2345k", false, 0},  // not a whole number
        {Kind::Count, "0.5", false, 0},          {Kind::Count, "1e300", false, 0},
        {Kind::Count, "10ms", false, 0},
    };
    const char* forms[] = {plexa_host::kSecondsForms, plexa_host::kLatencyForms, plexa_host::kRateForms,
                           plexa_host::kCountForms};
    for (const Case& c : cases) {
        // No row expects -1, so a parser that accepts "0" without writing a value is caught.
        double value = -1;
        std::string problem;
        const bool accepted = Parse(c.kind, c.text, &value, &problem);
        EXPECT_EQ(accepted, c.accepted) << "'" << c.text << "'";
        if (accepted) {
            EXPECT_DOUBLE_EQ(value, c.value) << "'" << c.text << "'";
        } else {
            // For the empty text this looks for two quotes side by side, so that refusal has to
            // show its input too.
            EXPECT_NE(problem.find(std::string("'") + c.text + "'"), std::string::npos) << problem;
            EXPECT_NE(problem.find(forms[static_cast<int>(c.kind)]), std::string::npos) << problem;
        }
    }
}

// plexa-host's own command line, parsed as main parses it.
struct Parsed {
    // Becomes true when parsing throws nothing and FinishRunOptions agrees as well.
    bool ok = false;
    // Filled from the CLI11 exception; a plain false from FinishRunOptions leaves it empty.
    std::string error;
    plexa_host::HostOptions options;
};

Parsed ParseHost(std::vector<std::string> args) {
    CLI::App app{"", "plexa-host"};
    Parsed parsed;
    plexa_host::RawRunOptions raw;
    // The options are bound to parsed and raw by pointer, so both have to stay alive until parsing
    // and FinishRunOptions are done.
    plexa_host::AddRunOptions(app, &parsed.options, &raw);
    // CLI11's parse for a vector expects the arguments in reverse order and takes the next one
    // from the back. args was passed by value, so the caller's list keeps its order.
    std::reverse(args.begin(), args.end());
    try {
        app.parse(args);
        parsed.ok = plexa_host::FinishRunOptions(raw, &parsed.options);
    } catch (const CLI::ParseError& e) {
        parsed.error = e.what();
    }
    return parsed;
}

TEST(UnitValues, EveryDurationRateAndCountOptionTakesTheUnitForms) {
    const Parsed p =
        ParseHost({"-d", "3s", "--warmup", "500ms", "--rate", "100k", "--min-rate", "1.5M", "--max-p99",
                   "2ms", "--max-errors", "2k", "--manage", "1", "--manage-every", "1m"});
    ASSERT_TRUE(p.ok) << p.error;
    const plexa_host::RunOptions& run = p.options.run;
    EXPECT_DOUBLE_EQ(run.durationSeconds, 3);
    EXPECT_DOUBLE_EQ(run.warmupSeconds, 0.5);
    EXPECT_DOUBLE_EQ(run.rate, 100e3);
    EXPECT_DOUBLE_EQ(run.thresholds.minRate, 1.5e6);
    EXPECT_DOUBLE_EQ(run.thresholds.maxP99Seconds, 2e-3);
    EXPECT_EQ(run.thresholds.maxErrors, 2000);
    EXPECT_DOUBLE_EQ(run.manageEverySeconds, 60);
    // A bare number stays seconds where it was.
    EXPECT_DOUBLE_EQ(ParseHost({"-d", "2"}).options.run.durationSeconds, 2);

    struct Refused {
        std::vector<std::string> args;
        const char* says;
    };
    // Some of these texts are valid for the parser and fail on the option's own range: 2G reads as
    // 2000000000, above the limit of 1000000000, and 0 is a duration that --manage-every does not
    // take.
    const Refused refused[] = {
        {{"-d", "3x"}, "'3x' is not a duration: give seconds"},
        {{"--warmup", "-1"}, "'-1' is not a duration"},
        {{"--rate", "0"}, "'0' is not a rate above 0"},
        {{"--rate", "2G"}, "at most 1000000000"},
        {{"--max-p99", "2"}, "'2' is not a duration: give a number with its unit"},
        {{"--max-errors", "1.5"}, "'1.5' is not a count"},
        {{"--manage", "1", "--manage-every", "0"}, "'0' is not a duration above 0"},
    };
    for (const Refused& r : refused) {
        const Parsed p = ParseHost(r.args);
        EXPECT_FALSE(p.ok) << r.args[0];
        // The text comes from the exception, so a refusal that merely returned false would fail
        // here with an empty error.
        EXPECT_NE(p.error.find(r.says), std::string::npos) << r.args[0] << ": " << p.error;
    }
}

}  // namespace
