// A serve far from the others is named: a silence while they answered, a
// p99 ten times theirs, ten times their late replies; serves that differ as
// serves do are not.
#include <gtest/gtest.h>

#include "host/bridge/bridge_summary.h"

using plexa_bridge::ServeHostFigures;

namespace {

ServeHostFigures Serve(const char* name, uint64_t tripNs, uint64_t late = 0, double silent = 0,
                       double from = 0) {
    ServeHostFigures h;
    h.name = name;
    h.late = late;
    h.silent_s = silent;
    h.silent_from_s = from;
    for (int i = 0; i < 1000; ++i) h.round_trips.Record(tripNs);
    h.answered = 1000;
    return h;
}

}  // namespace

TEST(BridgeWarnings, AServeFarFromTheOthersIsNamedWithWhatSetsItApart) {
    constexpr uint64_t kMs = 1'000'000;
    struct Case {
        const char* what;
        std::vector<ServeHostFigures> hosts;
        std::vector<std::string> said;  // one text each warning holds, in order
    };
    const Case cases[] = {
        {"alike", {Serve("a", 3 * kMs, 2), Serve("b", 5 * kMs, 0)}, {}},
        {"one serve alone", {Serve("a", 900 * kMs, 5000, 4)}, {}},
        {"silent while the others answered",
         {Serve("a", 3 * kMs, 0, 5.23, 3.04), Serve("b", 3 * kMs)},
         {"serve a stands apart: answered nothing for 5.2 s from 3.0 s into the run while the others "
          "answered"}},
        {"slow",
         {Serve("a", 3 * kMs), Serve("b", 2100 * kMs), Serve("c", 4 * kMs)},
         {"serve b stands apart: round-trip p99 2."}},
        {"ten times but under 50 ms apart", {Serve("a", 1 * kMs), Serve("b", 30 * kMs)}, {}},
        {"late",
         {Serve("a", 3 * kMs, 2767), Serve("b", 3 * kMs, 3)},
         {"serve a stands apart: 2767 late replies (after their time-out) against 3 at the others"}},
        {"late, but few", {Serve("a", 3 * kMs, 99), Serve("b", 3 * kMs, 0)}, {}},
        {"late as the others", {Serve("a", 3 * kMs, 800), Serve("b", 3 * kMs, 100)}, {}},
        {"two reasons in one line",
         {Serve("a", 3 * kMs), Serve("b", 2000 * kMs, 500, 2.0, 1.0)},
         {"answered nothing for 2.0 s from 1.0 s into the run while the others answered; round-trip p99 "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> warnings = plexa_bridge::ServeWarnings(c.hosts);
        ASSERT_EQ(warnings.size(), c.said.size());
        for (size_t i = 0; i < warnings.size(); ++i)
            EXPECT_NE(warnings[i].find(c.said[i]), std::string::npos) << warnings[i];
    }
    const std::vector<std::string> both =
        plexa_bridge::ServeWarnings({Serve("a", 3 * kMs), Serve("b", 2000 * kMs, 500, 2.0, 1.0)});
    ASSERT_EQ(both.size(), 1u);
    EXPECT_NE(both[0].find("; 500 late replies"), std::string::npos) << both[0];
}
