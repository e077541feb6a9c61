// conduct --sweep's options: what a sweep sets itself or does not take is
// refused by name before anything is sent, and a plan that cannot be
// searched is named as plexa-host sweep names it.
#include <gtest/gtest.h>

#include <functional>

#include "host/nats/conduct_sweep.h"

using plexa_nats::ConductOptions;

TEST(ConductSweep, OptionsASweepSetsItselfOrDoesNotTakeAreRefusedByName) {
    // Each row makes one change to a plan that would be accepted, so a refusal can only come from
    // that change. A late limit of 0 is refused as well: zero counts as given, while -1 for the
    // p99 limit counts as missing.
    const struct {
        const char* what;
        std::function<void(ConductOptions*)> change;
        const char* said;  // empty: accepted
    } cases[] = {
        {"a whole plan", [](ConductOptions*) {}, ""},
        {"--duration", [](ConductOptions* o) { o->duration_given = true; },
         "--duration: a sweep's steps last"},
        {"--rate", [](ConductOptions* o) { o->run.rate = 5000; }, "--rate: a sweep sets each step's rate"},
        {"--stages",
         [](ConductOptions* o) {
             // A single stage is enough for the refusal.
             o->run.stages = {{1, 100}};
         },
         "--stages: a sweep sets"},
        {"--min-rate", [](ConductOptions* o) { o->run.thresholds.minRate = 1; }, "are not a sweep's"},
        {"--max-late", [](ConductOptions* o) { o->run.thresholds.maxLate = 0; }, "are not a sweep's"},
        {"--csv", [](ConductOptions* o) { o->run.csvFile = "s.csv"; },
         "--csv: a sweep writes its steps' table"},
        {"--hdr-log", [](ConductOptions* o) { o->run.hdrLogFile = "s.hlog"; }, "--hdr-log: a sweep writes"},
        {"no --from", [](ConductOptions* o) { o->plan.fromPerSecond = 0; }, "--sweep needs --from, --to"},
        {"no --max-p99", [](ConductOptions* o) { o->run.thresholds.maxP99Seconds = -1; }, "--sweep needs"},
        {"--to below --from", [](ConductOptions* o) { o->plan.toPerSecond = 500; }, "--to at least --from"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ConductOptions o;
        // The accepted plan: from 1000 to 9000 a second with a p99 limit of 5 ms. The row's change
        // has to come after it, or these values would overwrite it; the last row, for example,
        // lowers the upper end to 500, below 1000.
        o.sweep = true;
        o.plan.fromPerSecond = 1000;
        o.plan.toPerSecond = 9000;
        o.run.thresholds.maxP99Seconds = 0.005;
        c.change(&o);
        // The problem is returned as text, and an empty string means the options can be used.
        const std::string problem = plexa_nats::SweepOptionsProblem(o);
        // The accepted row needs a comparison of its own, because searching for an empty string
        // succeeds in any text and would let an unexpected refusal pass.
        if (*c.said == '\0') {
            EXPECT_EQ(problem, "");
        } else {
            // Only part of the message is compared, so the wording around it may change, but the
            // option's name in these parts may not.
            EXPECT_NE(problem.find(c.said), std::string::npos) << problem;
        }
    }
}
