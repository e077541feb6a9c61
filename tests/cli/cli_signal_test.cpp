// Ctrl-C and SIGTERM stop a running test cleanly: the client is stopped and
// released, every thread ends, the summary still prints and the exit status
// is 0.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "cli_expect.h"
#include "cli_process.h"

namespace {

using cli_test::SummaryNumber;
using cli_test::SummaryText;

TEST(CliSignal, StopSignalEndsEveryTestModeCleanly) {
    struct Case {
        const char* chain;
        int signal;
        const char* name;
    };
    const Case cases[] = {
        {"async.xml", SIGINT, "SIGINT"},
        {"sync.xml", SIGINT, "SIGINT"},
        {"bench.xml", SIGINT, "SIGINT"},
        {"async.xml", SIGTERM, "SIGTERM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.chain) + " " + c.name);
        cli_test::RunSetup setup;
        // Runs until stopped; the signal comes once the test is under way.
        setup.args = {std::string(PLEXA_EXAMPLES_DIR) + "/" + c.chain,
                     "--duration",
                     "0",
                     "--module",
                     PLEXA_MODULE_FILE,
                     "--no-progress"};
        setup.signalAfterMs = 2000;
        setup.sendSignal = c.signal;
        auto r = cli_test::RunHost(setup);
        ASSERT_FALSE(r.timedOut) << "the host did not end after " << c.name << "\n" << r.hangReport;
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(std::string("[plexa-host] ") + c.name + ": stopping the test"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(SummaryText(r.out, "duration").find(std::string("stopped by ") + c.name), std::string::npos)
            << r.out;
        EXPECT_EQ(SummaryNumber(r.out, "live messages"), 0) << r.out;
        EXPECT_EQ(SummaryNumber(r.out, "threads left"), 0) << r.out;
        EXPECT_GE(cli_test::CountOf(r.out, "norvclient CMessageServiceImpl::ThreadFunc end\n"), 1u);
    }
}

}  // namespace
