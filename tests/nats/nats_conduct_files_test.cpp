// What a conductor does with the agents' files: their times moved to its
// own clock by the offset it measured, and the files an agent keeps found
// by run and agent, never by a name that leads out of the folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host/nats/conduct_clock.h"
#include "host/nats/kept_results.h"

using namespace plexa_nats;
using plexa_host::Json;

TEST(ConductFiles, TimesReadAsWrittenAndMovedToTheConductorsClock) {
    // ms counts from the start of 1970 and is compared only where ok is true. The refused texts
    // lack the milliseconds, have a month 13, carry trailing text or are empty.
    struct Case {
        const char* text;
        bool ok;
        int64_t ms;
    } cases[] = {
        {"1970-01-01T00:00:00.000Z", true, 0},
        {"2026-12-25T18:23:01.250Z", true, 1'798'222'981'250},
        {"2028-02-29T23:59:59.999Z", true, 1'835'481'599'999},
        {"2026-12-25T18:23:01Z", false, 0},
        {"2026-13-25T18:23:01.250Z", false, 0},
        {"2026-12-25T18:23:01.250Z trailing", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        // Starts at -1 because 0 is a right answer for the first case and would hide a value that
        // was never written.
        int64_t ms = -1;
        EXPECT_EQ(ParseUtcMs(c.text, &ms), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(ms, c.ms) << c.text;
        }
    }

    // An agent 30 s (and 0.6 ms) ahead: its times come back 30.001 s earlier, to the millisecond.
    Json summary = {{"start_utc", "2026-12-25T18:23:31.250Z"}, {"end_utc", "2026-12-25T18:23:35.251Z"}};
    std::string error;
    // The offset is in nanoseconds, here 30000.6 ms. From 31.250 s that leaves 1249.4 ms, written
    // as 01.249.
    ASSERT_TRUE(ToConductorClock(&summary, 30'000'600'000, &error)) << error;
    EXPECT_EQ(summary["start_utc"], "2026-12-25T18:23:01.249Z");
    EXPECT_EQ(summary["end_utc"], "2026-12-25T18:23:05.250Z");
    // The summary is changed in place, so this second call works on the times already moved. A
    // negative offset means an agent behind, and 01.249 becomes 03.249.
    ASSERT_TRUE(ToConductorClock(&summary, -2'000'000'000, &error)) << error;
    EXPECT_EQ(summary["start_utc"], "2026-12-25T18:23:03.249Z");
    Json none = {{"start_utc", "2026-12-25T18:23:01.250Z"}};
    // Both times are required even when the offset is zero, and the error names the missing one.
    EXPECT_FALSE(ToConductorClock(&none, 0, &error));
    EXPECT_NE(error.find("end_utc"), std::string::npos) << error;
    // The sign picks the wording and the size picks the unit, so the number itself is shown
    // without a sign.
    EXPECT_EQ(ClockDistance(30'000'000'000), "30.0 s ahead of");
    EXPECT_EQ(ClockDistance(-3 * int64_t{86400} * 1'000'000'000), "3.0 days behind");
}

TEST(ConductFiles, AnAgentsKeptFilesAreFoundByRunAndAgentOnly) {
    // Neither a nor b exists yet, nor the folder above them named after the process id, which
    // keeps parallel test programs apart.
    const std::filesystem::path dir =
        std::filesystem::path(testing::TempDir()) / ("kept_" + std::to_string(getpid())) / "a" / "b";
    std::string error;
    ASSERT_TRUE(PrepareResultsFolder(dir.string(), &error)) << error;  // parents made too
    ASSERT_TRUE(PrepareResultsFolder(dir.string(), &error)) << error;  // and there already
    for (const char* name : {"r1.gen-a.json", "r1.gen_b.json", "r1.gen-a.csv", "r1.json", "r2.gen-a.json",
                             "r1.a.b.json", "r1..json", "xr1.gen-c.json"})
        std::ofstream(dir / name) << "{}";
    std::vector<std::string> files, agents;
    ASSERT_TRUE(FindKeptSummaries(dir.string(), "r1", &files, &agents, &error)) << error;
    // Only run, one dot, agent and .json match. Out go the .csv file, r1.json without an agent,
    // the agent with a dot in it, the empty agent, and the names starting with r2 or xr1. The
    // comparison is order-sensitive, so the result must not depend on the order in which the
    // folder is listed.
    EXPECT_EQ(agents, (std::vector<std::string>{"gen-a", "gen_b"}));
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0], (dir / "r1.gen-a.json").string());

    // A separator, dots, nothing and a space: each is refused as a run name before it can become
    // part of a path. KeptResultFile reports that with an empty string, which callers have to
    // check for.
    for (const char* run : {"../r1", "r1/..", "", "r 1"}) {
        EXPECT_FALSE(FindKeptSummaries(dir.string(), run, &files, &agents, &error)) << run;
        EXPECT_TRUE(KeptResultFile(dir.string(), run, "gen-a", "json").empty()) << run;
    }
    EXPECT_TRUE(KeptResultFile(dir.string(), "r1", "../gen", "json").empty());
    EXPECT_EQ(KeptResultFile(dir.string(), "r1", "gen-a", "csv"), (dir / "r1.gen-a.csv").string());
    // A missing folder is a failure, not an empty list of files.
    EXPECT_FALSE(FindKeptSummaries((dir / "none").string(), "r1", &files, &agents, &error));
    std::ofstream(dir / "file") << "x";
    // A regular file already stands at that path, so no folder can be made there.
    EXPECT_FALSE(PrepareResultsFolder((dir / "file").string(), &error));
    // Two levels up from b is the folder named after the process id, so everything the test made
    // goes.
    std::filesystem::remove_all(dir.parent_path().parent_path());
}
