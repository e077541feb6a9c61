// The answering side's counted faults: which request meets which fault, and
// what a dropped request is spared.
#include "host/answer/answer_faults.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/answer/answer_service.h"

namespace {

using plexa_host::AnswerOptions;
using plexa_host::AnswerPlan;
using plexa_host::CAnswerFaults;

// A plan in letters, for one line per request: D drop, P processing time,
// W delay, M misaddress, 2 duplicate; "-" for a plain answer.
std::string Letters(const AnswerPlan& plan) {
    std::string s;
    if (plan.drop) s += 'D';
    if (plan.processingMs != 0) s += 'P';
    if (plan.delay) s += 'W';
    if (plan.misaddress) s += 'M';
    if (plan.duplicate) s += '2';
    return s.empty() ? "-" : s;
}

TEST(AnswerFaults, EachAcceptedRequestGetsItsPlan) {
    AnswerOptions every;
    every.processingMs = 5;
    every.dropEvery = 4;
    every.delayEvery = 3;
    every.delayMs = 9;
    every.misaddressEvery = 2;
    every.misaddressIndex = 77;
    every.duplicateEvery = 6;
    AnswerOptions seeded = every;
    seeded.seed = 1;
    AnswerOptions none;
    struct Case {
        const char* name;
        AnswerOptions options;
        std::vector<std::string> plans;  // accepted requests 1 to 8
    };
    const Case cases[] = {
        // 4 and 8 are dropped and meet nothing else, 6 has every other fault.
        {"every fault", every, {"P", "PM", "PW", "D", "P", "PWM2", "P", "D"}},
        // The seed moves every fault one request earlier.
        {"seed 1", seeded, {"PM", "PW", "D", "P", "PWM2", "P", "D", "PW"}},
        {"no fault", none, {"-", "-", "-", "-", "-", "-", "-", "-"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CAnswerFaults faults(c.options);
        std::vector<std::string> plans;
        for (uint32_t n = 1; n <= 8; ++n) plans.push_back(Letters(faults.Plan(n)));
        EXPECT_EQ(plans, c.plans);
    }

    const CAnswerFaults faults(every);
    const AnswerPlan full = faults.Plan(6);
    EXPECT_EQ(full.processingMs, 5);
    EXPECT_EQ(full.delayMs, 9);
    EXPECT_EQ(full.misaddressIndex, 77);
    const AnswerPlan dropped = faults.Plan(4);
    EXPECT_EQ(dropped.processingMs, 0) << "a dropped request is no answer and takes no processing time";
    EXPECT_EQ(dropped.delayMs, 0);
}

TEST(AnswerFaults, RefusalsAndTheNumberingFollowTheSameRule) {
    AnswerOptions options;
    options.refuseEvery = 3;
    options.seed = 1;
    CAnswerFaults faults(options);
    std::vector<bool> refused;
    for (int i = 0; i < 6; ++i) refused.push_back(faults.Refuses(faults.NumberDelivered()));
    EXPECT_EQ(refused, (std::vector<bool>{false, true, false, false, true, false}));
    // No fault of an accepted request is set: nothing to number them by.
    EXPECT_EQ(faults.NumberAccepted(), 0u);

    AnswerOptions dropping;
    dropping.dropEvery = 2;
    CAnswerFaults numbered(dropping);
    EXPECT_EQ(numbered.NumberDelivered(), 0u);
    EXPECT_FALSE(numbered.Refuses(0));
    EXPECT_EQ(numbered.NumberAccepted(), 1u);
    EXPECT_EQ(numbered.NumberAccepted(), 2u);
}

}  // namespace
