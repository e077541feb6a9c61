// The knee's search over steps whose figures the test makes up: which rates
// it runs, in which order, and which one it calls the knee.
#include "host/run/knee_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using plexa_host::SearchKnee;
using plexa_host::SweepPlan;
using plexa_host::SweepResult;
using plexa_host::SweepStep;

namespace {

// A system that holds every rate up to `capacity` within the bound (p99 of
// 1 ms against a bound of 2 ms) and none above it.
struct Capacity {
    double capacity;
    // Keeps the rates in the order they were run. The search gets the object through std::ref, so
    // the calls fill the test's own copy and the list can be read afterwards.
    std::vector<double> asked;
    bool operator()(double rate, SweepStep* step) {
        asked.push_back(rate);
        step->achievedPerSecond = rate;
        step->held = true;
        // 1,000,000 ns is 1 ms, under the plan's bound of 0.002 s; 9,000,000 ns is 9 ms, over it.
        // A rate equal to the capacity still counts as good.
        step->p99Ns = rate <= capacity ? 1'000'000 : 9'000'000;
        return true;
    }
};

// A step of 0 asks for the search's default step, which the tests below use.
SweepPlan Plan(double from, double to, double step) {
    SweepPlan plan;
    plan.fromPerSecond = from;
    plan.toPerSecond = to;
    plan.stepPerSecond = step;
    plan.boundP99Seconds = 0.002;
    return plan;
}

}  // namespace

// With a capacity of 233 the climb stops between 200 and 300, and four halvings shrink that gap of
// 100 to 6.25, from 231.25 (good) to 237.5 (bad). The knee is the highest good rate, not the
// middle of the last gap.
TEST(KneeSearch, RisesUntilTheFirstBadRateThenHalvesTheGap) {
    const struct {
        const char* what;
        double capacity;
        std::vector<double> asked;
        double knee;
        bool atTop;
    } cases[] = {
        // 100, 200, 300 (bad); then 250 (bad), 225 (good), 237.5 (bad), 231.25 (good).
        {"knee inside the range", 233, {100, 200, 300, 250, 225, 237.5, 231.25}, 231.25, false},
        {"every rate within: the top is the knee", 1e9, {100, 200, 300, 400, 500}, 500, true},
        {"the first rate already bad: no knee, no narrowing", 50, {100}, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Capacity system{c.capacity, {}};
        size_t seen = 0;
        const SweepResult result =
            SearchKnee(Plan(100, 500, 100), std::ref(system), [&](const SweepStep& s, size_t number) {
                // The observer is called once for each step, numbered from 1, and before the next
                // rate is asked for: the step's target is still the last entry in the list.
                EXPECT_EQ(number, ++seen);
                EXPECT_EQ(s.targetPerSecond, system.asked.back());
            });
        // Exact comparison of doubles works here because halving these gaps gives values that
        // binary holds exactly, such as 237.5 and 231.25.
        EXPECT_EQ(system.asked, c.asked);
        EXPECT_EQ(result.steps.size(), c.asked.size());
        EXPECT_EQ(result.kneePerSecond, c.knee);
        EXPECT_EQ(result.kneeAtTop, c.atTop);
        for (const SweepStep& s : result.steps) EXPECT_EQ(s.withinBound, s.targetPerSecond <= c.capacity);
    }
}

TEST(KneeSearch, AStepNotHeldOrMeasuringNothingIsPastTheKnee) {
    const struct {
        const char* what;
        bool held;
        uint64_t p99Ns;
    } cases[] = {
        {"held within the bound", true, 2'000'000},
        {"not held", false, 1'000},
        {"nothing measured", true, 0},
        {"above the bound by 1 ns", true, 2'000'001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SweepStep step;
        step.held = c.held;
        step.p99Ns = c.p99Ns;
        // Only the first row is both held and exactly at the bound of 2,000,000 ns, so the bound
        // itself is inside. A p99 of 0 means no measurement and must not pass as a fast one.
        EXPECT_EQ(plexa_host::StepWithinBound(step, 0.002), c.held && c.p99Ns == 2'000'000);
    }
}

TEST(KneeSearch, ARunnerThatFailsEndsTheSearchWithTheStepsSoFar) {
    std::vector<double> asked;
    const SweepResult result = SearchKnee(Plan(10, 70, 0),
                                          [&](double rate, SweepStep* step) {
                                              asked.push_back(rate);
                                              step->held = true;
                                              step->p99Ns = 1000;
                                              // The rate is recorded first, so the list has 1, 2
                                              // and then 3 entries: two calls succeed and the
                                              // third returns false. That failed step is asked for
                                              // but is not among the result's steps.
                                              return asked.size() < 3;
                                          },
                                          {});
    // The default step is a seventh of the range: 10, 18.57..., then the third fails.
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_NEAR(asked[1], 10 + 60.0 / 7, 1e-9);
    EXPECT_EQ(result.steps.size(), 2u);
    EXPECT_EQ(result.kneePerSecond, 0) << "no knee is named from a search cut short";
    EXPECT_TRUE(result.cutShort);
    // The highest rate found good is still reported, apart from the knee, which stays 0.
    EXPECT_EQ(result.withinUpTo, 10 + 60.0 / 7);
    const std::string table = plexa_host::FormatSweep(result, "[sweep] ");
    EXPECT_NE(table.find("knee: not known: the sweep stopped before it was found"), std::string::npos)
        << table;
    // Two rates were within the bound, so the table must not claim that none was tried.
    EXPECT_EQ(table.find("no rate tried"), std::string::npos) << table;
}

// An empty string means the plan can be searched. A step of 0 is accepted, while a start of 0 or a
// start above the end gets a text.
TEST(KneeSearch, APlanThatCannotBeSearchedIsNamed) {
    EXPECT_EQ(plexa_host::SweepPlanProblem(Plan(100, 500, 0)), "");
    EXPECT_NE(plexa_host::SweepPlanProblem(Plan(0, 500, 0)), "");
    EXPECT_NE(plexa_host::SweepPlanProblem(Plan(600, 500, 0)), "");
}
